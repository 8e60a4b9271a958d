#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qorv {

// A later "--import-qorv" launch that arrived before the server was ready.
struct PendingLaunch {
  std::vector<std::string> args;  // the whole argument list as handed over, program first
  std::string cwd;                // its working folder
  std::filesystem::path project;  // the project file its "--import-qorv" pair named
};

// What this window runs, for comparing later launches with it and for the update hand-off.
struct RunningInstance {
  std::filesystem::path data;                // the canonical data folder the server runs with
  std::vector<std::string> args;             // the arguments the server was started with
  std::filesystem::path cwd;                 // this process's current folder; empty when unknown
  std::optional<std::filesystem::path> exe;  // this program's path, when the system reports it
};

// Launches queued until the server is ready, and the running instance once it is. The lock is
// held only to read or swap a field, never across a call out.
struct InstanceState {
  std::mutex lock;
  std::vector<PendingLaunch> pending;
  std::shared_ptr<const RunningInstance> server;
};

}  // namespace qorv
