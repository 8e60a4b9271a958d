/*
 * Answers the demo server's HTTP requests: it serves the page, describes the desktop setup,
 * previews a part and exports it as a file. add_routes ties the paths to the handlers, and the
 * handlers keep a reference to the Config, so it must outlive the server. The save, data folder
 * and download routes all go through make_export, which checks the request, builds the mesh and
 * encodes it. They differ in where the bytes go: to a path named by the request, to the exports
 * folder under home, or into the response. Failures are reported through send_error, so the page
 * can read them in one shape.
 */
#include "api.h"

#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "export_formats.h"
#include "files.h"
#include "model.h"
#include "page_files.h"

namespace qorv::demo {
namespace {

using nlohmann::json;

constexpr const char* json_type = "application/json";

void send_json(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(), json_type);
}

// The page finds both texts under one key, as in {"error": {"code": "not_found", "message":
// "..."}}. The code is for programs to compare, the message for people to read.
void send_error(httplib::Response& res, int status, std::string_view code, std::string_view message) {
  send_json(res, status, {{"error", {{"code", code}, {"message", message}}}});
}

// Appends one report of the page as one line (at most 2000 bytes), whole: reports arrive on
// several connections at once.
void record_page_event(const std::filesystem::path& file, std::string_view body) {
  static std::mutex lock;
  std::string line(body.substr(0, 2000));
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  line += '\n';
  // The temporary stream opens, writes and closes within the next statement, so the lock covers
  // the flush as well. Without it, two requests could interleave their lines. The line is built
  // before the lock is taken to keep the wait short.
  std::lock_guard guard(lock);
  std::ofstream(file, std::ios::app) << line;
}

// Goes by the ending alone and is case-sensitive. An unknown ending gets the generic binary type,
// which browsers do not show as a page.
std::string_view content_type(std::string_view name) {
  if (name.ends_with(".html")) return "text/html; charset=utf-8";
  if (name.ends_with(".js")) return "text/javascript; charset=utf-8";
  if (name.ends_with(".css")) return "text/css; charset=utf-8";
  if (name.ends_with(".svg")) return "image/svg+xml";
  if (name.ends_with(".png")) return "image/png";
  return "application/octet-stream";
}

// Compares every byte and gathers the differences in one value instead of stopping at the first
// mismatch, so the time taken does not tell how many leading characters were right.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// A name safe to use as a file name and inside an ASCII STL: letters, digits, "-" and "_".
std::string file_stem(const json& request) {
  std::string name = "part";
  if (auto it = request.find("name"); it != request.end() && it->is_string()) name = it->get<std::string>();
  std::string stem;
  for (char c : name)
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') stem += c;
  return stem.empty() ? "part" : stem.substr(0, 64);
}

// One export as the page asks for it: {"format", "name", "model": {...}} (further keys ignored).
struct Export {
  ExportFormat format = ExportFormat::stl_binary;
  // The file name without its extension; the exporter also gets it as the name of the part.
  std::string stem;
  std::string bytes;
  // Set when the part was built with adjusted dimensions. The export still counts as a success.
  std::optional<std::string> warning;
};

// Returns false with a message for the user in `error`; `out` may then be partly filled and must
// not be used. The cheap checks come first, so no mesh is built for a request that is refused.
bool make_export(const json& request, Export& out, std::string& error) {
  if (!request.is_object()) {
    error = "The export request must be a JSON object.";
    return false;
  }
  auto format = request.find("format");
  // The order of these tests matters: get_ref throws on a value that is not a string, so the type
  // is checked before it is called.
  if (format == request.end() || !format->is_string() ||
      !parse_export_format(format->get_ref<const std::string&>(), out.format)) {
    error = "\"format\" must be \"stl\", \"stl-ascii\" or \"3mf\".";
    return false;
  }
  PartRequest part;
  auto model = request.find("model");
  // A missing model is passed on as null, so read_part alone decides what that means.
  if (!read_part(model == request.end() ? json() : *model, part, error)) return false;
  out.stem = file_stem(request);
  out.bytes = export_file(build_mesh(part.parameters), out.format, out.stem);
  if (!part.adjustments.empty()) {
    std::string list;
    // Joins with commas and no leading separator: "a" and "b" give "a, b".
    for (const auto& a : part.adjustments) list += (list.empty() ? "" : ", ") + a;
    out.warning = fmt::format("Some dimensions were out of range: {}.", list);
  }
  return true;
}

// An empty result means the 400 answer is already in `res`, so callers just return. Parsing runs
// with exceptions off and marks bad input as discarded.
std::optional<json> parse_body(const httplib::Request& req, httplib::Response& res) {
  auto body = json::parse(req.body, nullptr, false);
  if (body.is_discarded()) {
    send_error(res, 400, "bad_request", "The request body is not JSON.");
    return std::nullopt;
  }
  return body;
}

// The test switches may replace the answer of an export that was written.
bool send_test_answer(const TestSwitches& switches, httplib::Response& res) {
  // Either switch alone is enough: a status of 500 without an answer sends "{}", and an answer
  // without a status is sent with 200.
  if (!switches.export_status && !switches.export_answer) return false;
  res.status = switches.export_status.value_or(200);
  res.set_content(switches.export_answer.value_or("{}"), json_type);
  return true;
}

void save_export(const Config& config, const httplib::Request& req, httplib::Response& res) {
  // Only the desktop window, which holds the token, may make the server write anywhere.
  const auto& token = config.save_token;
  // An unset or empty token turns saving off altogether. The check for empty is needed because a
  // request without the header yields an empty string, which would otherwise equal an empty token.
  if (!token || token->empty() || !same_secret(req.get_header_value("x-qorv-save-token"), *token))
    return send_error(res, 403, "forbidden", "This save was not asked for by the Quorvane window.");
  auto body = parse_body(req, res);
  if (!body) return;
  // On JSON that is not an object, find returns end() and does not throw, so the lookup may come
  // before the is_object test below.
  auto target = body->find("target");
  if (!body->is_object() || target == body->end() || !target->is_string() ||
      !std::filesystem::path(target->get<std::string>()).is_absolute())
    return send_error(res, 400, "bad_request", "\"target\" must be an absolute path.");
  // Without an "export" key, null goes to make_export, which refuses it as not being an object.
  auto request = body->find("export");
  Export file;
  std::string error;
  if (!make_export(request == body->end() ? json() : *request, file, error))
    return send_error(res, 400, "bad_request", error);
  std::filesystem::path path = target->get<std::string>();
  // write_whole_file reports success with an empty string and failure with the reason.
  if (auto failure = write_whole_file(path, file.bytes); !failure.empty())
    return send_error(res, 500, "write_failed", fmt::format("Could not write {}: {}", path.string(), failure));
  // Comes after the write, so a test can have the file on disk and still see the page handle a
  // failed or odd answer.
  if (send_test_answer(config.switches, res)) return;
  json answer = {{"bytes", file.bytes.size()}, {"path", path.string()}};
  if (file.warning) answer["warning"] = *file.warning;
  send_json(res, 200, answer);
}

// Needs no token, unlike save_export, because the request does not choose the folder: it supplies
// only the stem, already reduced to plain characters by file_stem.
void export_to_data_folder(const Config& config, const httplib::Request& req, httplib::Response& res) {
  auto body = parse_body(req, res);
  if (!body) return;
  Export file;
  std::string error;
  if (!make_export(*body, file, error)) return send_error(res, 400, "bad_request", error);
  auto folder = config.home / "exports";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  auto path = folder / fmt::format("{}.{}", file.stem, file_extension(file.format));
  // If the folder could not be created, that error is reported and no write is tried.
  if (auto failure = ec ? fmt::format("{} (os error {})", ec.message(), ec.value()) : write_whole_file(path, file.bytes);
      !failure.empty())
    return send_error(res, 500, "write_failed", fmt::format("Could not write {}: {}", path.string(), failure));
  if (send_test_answer(config.switches, res)) return;
  json answer = {{"bytes", file.bytes.size()}, {"path", path.string()}, {"plateCount", 1}};
  if (file.warning) answer["warning"] = *file.warning;
  send_json(res, 200, answer);
}

// The part's parameters from a query string (?shape=box&width=20...).
bool part_from_query(const httplib::Request& req, json& model, std::string& error) {
  model = json::object();
  for (const char* key : {"width", "depth", "height", "thickness"}) {
    // Absent dimensions stay out of the model, leaving them to read_part.
    if (!req.has_param(key)) continue;
    auto text = req.get_param_value(key);
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    // Conversion must use up the whole text: "20.5" passes, "20mm" stops at the "m" and is
    // refused. Empty text needs its own test, since there the end pointer already stands on the
    // terminator.
    if (text.empty() || *end != '\0') {
      error = fmt::format("\"{}\" must be a number of millimetres.", key);
      return false;
    }
    model[key] = value;
  }
  if (req.has_param("shape")) model["shape"] = req.get_param_value("shape");
  return true;
}

void download(const httplib::Request& req, httplib::Response& res) {
  std::string name = req.matches[1];
  std::string_view format_name = name.ends_with(".3mf") ? "3mf" : name.ends_with(".stl") ? "stl" : "";
  if (format_name.empty() || name.find('/') != std::string::npos)
    return send_error(res, 404, "not_found", fmt::format("There is no download named {}.", name));
  // Both endings are four characters long, so "clip.3mf" leaves "clip" as the name.
  json request = {{"format", format_name}, {"name", name.substr(0, name.size() - 4)}};
  std::string error;
  // Indexing creates the "model" entry, and part_from_query fills it in place.
  if (!part_from_query(req, request["model"], error)) return send_error(res, 400, "bad_request", error);
  Export file;
  if (!make_export(request, file, error)) return send_error(res, 400, "bad_request", error);
  // The stem holds no quotes or line breaks, so it cannot break out of the quoted file name in
  // this header.
  res.set_header("Content-Disposition", fmt::format("attachment; filename=\"{}.{}\"", file.stem, format_name));
  res.set_content(file.bytes, format_name == "3mf" ? "model/3mf" : "model/stl");
}

// Gives the page the mesh as JSON for display and writes nothing to disk.
void model_view(const httplib::Request& req, httplib::Response& res) {
  json model;
  std::string error;
  PartRequest part;
  if (!part_from_query(req, model, error) || !read_part(model, part, error))
    return send_error(res, 400, "bad_request", error);
  auto mesh = build_mesh(part.parameters);
  send_json(res, 200,
            {{"adjustments", part.adjustments}, {"triangles", mesh.triangles}, {"vertices", mesh.vertices}});
}

// The file's bytes, read from the disk as they are sent, as a static file server does.
void serve_file(httplib::Response& res, const std::filesystem::path& file) {
  // The provider below runs after this function has returned, so the stream and the buffer are
  // shared with it to stay alive until the transfer ends.
  auto in = std::make_shared<std::ifstream>(file, std::ios::binary);
  std::error_code error;
  const auto size = std::filesystem::file_size(file, error);
  if (!*in || error) {
    send_error(res, 404, "not_found", "The file cannot be read.");
    return;
  }
  res.set_header("Cache-Control", "no-store");
  auto buffer = std::make_shared<std::vector<char>>(1 << 20);
  res.set_content_provider(size, "application/octet-stream",
                           [in, buffer](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             in->seekg(static_cast<std::streamoff>(offset));
                             // Each call sends at most one buffer of 1 MiB, and the library calls
                             // again with the next offset: a 2.5 MiB file takes three calls. If
                             // the file has shrunk meanwhile, nothing is read and returning false
                             // ends the transfer.
                             in->read(buffer->data(), static_cast<std::streamsize>(std::min(length, buffer->size())));
                             const auto got = static_cast<std::size_t>(in->gcount());
                             return got > 0 && sink.write(buffer->data(), got);
                           });
}

json desktop_info(const Config& config) {
  // Unset values become null instead of being left out, so the page finds the same keys each time.
  auto optional_text = [](const auto& value) { return value ? json(*value) : json(); };
  return {{"command", optional_text(config.command)},
          {"dataFolder", config.home.string()},
          {"dataNotice", optional_text(config.data_notice)},
          {"dataSource", config.data_source},
          {"desktop", config.desktop},
          {"migratedFrom", config.migrate_from ? json(config.migrate_from->string()) : json()}};
}

}  // namespace

void add_routes(httplib::Server& server, const Config& config) {
  server.set_payload_max_length(16 * 1024 * 1024);
  for (const auto& file : page_files()) {
    std::string path = file.name == "index.html" ? "/" : "/" + std::string(file.name);
    server.Get(path, [file, &config](const httplib::Request&, httplib::Response& res) {
      std::string content(file.content);
      // A sandboxed frame (an origin of its own) inside the workspace page, for the desktop
      // program's tests.
      if (file.name == "index.html" && config.switches.frame) {
        // Searches from the end, so an earlier mention of the tag in a script is passed over. A
        // page without the tag is served unchanged.
        const auto end = content.rfind("</body>");
        if (end != std::string::npos)
          content.insert(end, "<iframe id=\"test-frame\" sandbox=\"allow-scripts\" src=\"test-frame\"></iframe>\n");
      }
      res.set_content(content, std::string(content_type(file.name)));
    });
  }
  if (config.switches.frame) {
    server.Get("/test-frame", [&config](const httplib::Request&, httplib::Response& res) {
      res.set_content(*config.switches.frame, "text/html; charset=utf-8");
    });
  }
  server.Get("/api/desktop-info", [&config](const httplib::Request&, httplib::Response& res) {
    json info = desktop_info(config);
    // The token is used up by the first page load that sees it, so a restarted program does
    // not install again.
    if (config.switches.install_update_token) {
      std::error_code error;
      // remove returns true just for the request that deleted the file, so of two simultaneous
      // loads one installs. A missing file gives false, not an exception.
      info["installUpdate"] = std::filesystem::remove(*config.switches.install_update_token, error);
    }
    if (config.switches.page_actions) info["pageActions"] = *config.switches.page_actions;
    // The same for opening the model in a slicer: the token file names the printer.
    if (config.switches.open_in_slicer_token) {
      info["openInSlicer"] = nullptr;
      if (std::optional<std::string> printer = read_whole_file(*config.switches.open_in_slicer_token)) {
        std::error_code error;
        // The name is read first, since removal destroys it, but reported only if this request did
        // the removal. Two loads may both read it; one gets to use it.
        if (std::filesystem::remove(*config.switches.open_in_slicer_token, error)) info["openInSlicer"] = *printer;
      }
    }
    if (config.switches.bench_file) info["benchFile"] = true;
    send_json(res, 200, info);
  });
  if (config.switches.bench_file) {
    server.Get("/api/bench-file", [&config](const httplib::Request&, httplib::Response& res) {
      serve_file(res, *config.switches.bench_file);
    });
  }
  server.Get("/api/model", model_view);
  server.Get(R"(/api/downloads/([^/]+))", download);
  server.Post("/api/exports/save", [&config](const httplib::Request& req, httplib::Response& res) {
    save_export(config, req, res);
  });
  server.Post("/api/exports", [&config](const httplib::Request& req, httplib::Response& res) {
    export_to_data_folder(config, req, res);
  });
  // What the page saw (notices, drops, handed-over project files, saves) is for the tests that
  // ask for it, never for standard error: an operator needs none of it, and the desktop program
  // logs that output and quotes it after a crash.
  server.Post("/api/page-events", [&config](const httplib::Request& req, httplib::Response& res) {
    if (config.switches.page_events) record_page_event(*config.switches.page_events, req.body);
    // The answer is the same whether or not the event was recorded, so the page need not know
    // about the switch.
    res.status = 204;
  });
  server.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
    // The library also calls this for error answers made by the handlers. Those have a body, and
    // testing for it keeps their more exact messages.
    if (res.body.empty())
      send_error(res, res.status, res.status == 404 ? "not_found" : "http_error",
                 fmt::format("Nothing answers {} {}.", req.method, req.path));
  });
}

}  // namespace qorv::demo
