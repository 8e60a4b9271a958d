// A one-window-less application with single-instance coordination, for the second-launch tests.
// It prints "ready unique=<0|1> <problem>" once its loop runs and appends each handed-over launch
// to the file named by QORV_HELPER_RECORD as one JSON line {args, cwd}. A handed-over launch with
// the argument "--stop" ends it with exit code 5; one with "--release" gives up the registration
// once "<record>.release" exists and ends it with exit code 6 once "<record>.end" exists.
// Without coordination it ends at once with 0.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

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
                            for (const auto& arg : args) {
                              if (arg == "--stop") app.exit(5);
                              // Once "<record>.release" exists, gives up the registration and
                              // writes "<record>.released"; keeps running until "<record>.end"
                              // exists, then ends with 6. Waiting for the file lets the launch
                              // that asked for this be answered first, as at the end of a run.
                              if (arg == "--release") {
                                std::thread([app, record]() mutable {
                                  auto wait_for = [](const std::string& file) {
                                    for (int i = 0; i < 3000 && !std::filesystem::exists(file); ++i)
                                      std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                  };
                                  wait_for(record + ".release");
                                  app.post([app, record]() mutable {
                                    app.release_single_instance();
                                    std::ofstream(record + ".released");
                                  });
                                  wait_for(record + ".end");
                                  app.exit(6);
                                }).detach();
                              }
                            }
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
