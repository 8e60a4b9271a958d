// A one-window-less application with single-instance coordination, for the second-launch tests.
// It prints "ready unique=<0|1> <problem>" once its loop runs and appends each handed-over launch
// to the file named by QORV_HELPER_RECORD as one JSON line {args, cwd}. A handed-over launch with
// the argument "--stop" ends it with exit code 5. Without coordination it ends at once with 0.
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "framework/app.h"

int main(int argc, char** argv) {
  using namespace qorv::framework;
  const char* id = std::getenv("QORV_HELPER_APP_ID");
  const char* record = std::getenv("QORV_HELPER_RECORD");
  if (id == nullptr || record == nullptr) return 2;
  Builder builder;
  builder.config({"Instance helper", "0.1.0", id, "", {}});
  builder.single_instance(std::vector<std::string>(argv, argv + argc),
                          [record = std::string(record)](App& app, std::vector<std::string> args, std::string cwd) {
                            std::ofstream(record, std::ios::app)
                                << nlohmann::json{{"args", args}, {"cwd", cwd}}.dump() << '\n';
                            for (const auto& arg : args)
                              if (arg == "--stop") app.exit(5);
                          });
  builder.setup([](App& app) -> std::expected<void, std::string> {
    std::printf("ready unique=%d %s\n", app.single_instance_active() ? 1 : 0, app.single_instance_problem().c_str());
    std::fflush(stdout);
    if (!app.single_instance_active()) app.exit(0);
    return {};
  });
  auto app = builder.build();
  if (!app) {
    std::printf("build failed: %s\n", app.error().c_str());
    return 3;
  }
  return app->run();
}
