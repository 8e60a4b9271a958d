#include "app/updates/strict_json.h"

#include <iterator>
#include <memory>
#include <regex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace qorv {

namespace {

// An input iterator over the text that records how far the parser has read, so each SAX
// event knows the offset at which its token ended.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator(const char* at, std::size_t* consumed, const char* begin)
      : at_(at), consumed_(consumed), begin_(begin) {}
  reference operator*() const { return *at_; }
  CountingIterator& operator++() {
    ++at_;
    *consumed_ = static_cast<std::size_t>(at_ - begin_);
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const CountingIterator& other) const { return at_ == other.at_; }
  bool operator!=(const CountingIterator& other) const { return at_ != other.at_; }

 private:
  const char* at_;
  std::size_t* consumed_;
  const char* begin_;
};

class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  TreeBuilder(std::string_view text, const std::size_t* consumed) : text_(text), consumed_(consumed) {}

  bool null() override { return add(JsonNode{.type = JsonNode::Type::Null}, token_end()); }
  bool boolean(bool value) override {
    return add(JsonNode{.type = JsonNode::Type::Boolean, .boolean = value}, token_end());
  }
  bool number_integer(number_integer_t value) override {
    std::size_t end = number_end();
    if (value == 0) return add(JsonNode{.type = JsonNode::Type::Unsigned, .unsigned_value = 0}, end);
    return add(JsonNode{.type = JsonNode::Type::Negative, .negative = value}, end);
  }
  bool number_unsigned(number_unsigned_t value) override {
    return add(JsonNode{.type = JsonNode::Type::Unsigned, .unsigned_value = value}, number_end());
  }
  bool number_float(number_float_t value, const string_t& written) override {
    return add(JsonNode{.type = JsonNode::Type::Float, .float_value = value, .text = written}, number_end());
  }
  bool string(string_t& value) override {
    return add(JsonNode{.type = JsonNode::Type::String, .text = std::move(value)}, token_end());
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(JsonNode::Type::Object); }
  bool key(string_t& value) override {
    JsonNode* object = stack_.back();
    object->keys.push_back(std::move(value));
    object->key_ends.push_back(token_end());
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(JsonNode::Type::Array); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error_ = reword(ex.what());
    return false;
  }

  JsonNode take_root() { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  std::size_t token_end() const { return *consumed_; }
  // The lexer reads one character past a number before it knows the number has ended.
  std::size_t number_end() const {
    std::size_t end = *consumed_;
    while (end > 0 && std::string_view("0123456789+-.eE").find(text_[end - 1]) == std::string_view::npos) --end;
    return end;
  }

  bool add(JsonNode node, std::size_t end) {
    node.end = end;
    if (stack_.empty()) {
      root_ = std::move(node);
    } else {
      stack_.back()->items.push_back(std::move(node));
    }
    return true;
  }
  bool open(JsonNode::Type type) {
    // Deeper nesting than any record needs is refused, which also bounds the recursion of the
    // tree's destruction.
    if (stack_.size() >= kMaxDepth) {
      error_ = json_error_at(text_, *consumed_, "recursion limit exceeded");
      return false;
    }
    JsonNode node{.type = type};
    JsonNode* placed;
    if (stack_.empty()) {
      root_ = std::move(node);
      placed = &root_;
    } else {
      stack_.back()->items.push_back(std::move(node));
      placed = &stack_.back()->items.back();
    }
    stack_.push_back(placed);
    return true;
  }
  bool close() {
    stack_.back()->end = *consumed_;
    stack_.pop_back();
    return true;
  }

  // nlohmann's "[json.exception.parse_error.101] parse error at line 1, column 5: syntax error
  // ..." becomes "syntax error ... at line 1 column 5".
  static std::string reword(const std::string& what) {
    static const std::regex pattern(R"(^\[json\.exception\.[a-z_]+\.\d+\] parse error(?: at line (\d+), column (\d+))?: ([\s\S]*)$)");
    std::smatch m;
    if (!std::regex_match(what, m, pattern)) return what;
    if (!m[1].matched) return m[3].str();
    return fmt::format("{} at line {} column {}", m[3].str(), m[1].str(), m[2].str());
  }

  static constexpr std::size_t kMaxDepth = 128;

  std::string_view text_;
  const std::size_t* consumed_;
  JsonNode root_;
  // Pointers stay valid: a container's children are only appended while it is the innermost
  // open one, and an open container is never moved after its own children start.
  std::vector<JsonNode*> stack_;
  std::string error_;
};

}  // namespace

std::expected<JsonNode, std::string> parse_strict_json(std::string_view text) {
  // The JSON reader skips a leading byte-order mark, and takes a NUL byte outside a string for
  // the end of the text, so that bytes after it would go unread. Neither is JSON.
  if (text.starts_with("\xEF\xBB\xBF"))
    return std::unexpected(json_error_at(text, 1, "syntax error while parsing value - unexpected byte-order mark; expected value"));
  std::size_t consumed = 0;
  TreeBuilder builder(text, &consumed);
  const char* begin = text.data();
  CountingIterator first(begin, &consumed, begin);
  CountingIterator last(begin + text.size(), &consumed, begin);
  bool ok = nlohmann::json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json, true, false);
  if (!ok) return std::unexpected(builder.error().empty() ? std::string("invalid JSON") : builder.error());
  // A NUL inside a string fails above, and one within the value ends it early, which fails too:
  // one found now follows the value.
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos)
    return std::unexpected(
        json_error_at(text, nul + 1, "syntax error while parsing value - unexpected NUL byte; expected end of input"));
  return builder.take_root();
}

std::string json_error_at(std::string_view text, std::size_t offset, std::string_view message) {
  std::size_t line = 1;
  std::size_t column = 0;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return fmt::format("{} at line {} column {}", message, line, column);
}

std::string describe_json_value(const JsonNode& node) {
  switch (node.type) {
    case JsonNode::Type::Null:
      return "null";
    case JsonNode::Type::Boolean:
      return fmt::format("boolean `{}`", node.boolean);
    case JsonNode::Type::Negative:
      return fmt::format("integer `{}`", node.negative);
    case JsonNode::Type::Unsigned:
      return fmt::format("integer `{}`", node.unsigned_value);
    case JsonNode::Type::Float:
      return fmt::format("floating point `{}`", node.text);
    case JsonNode::Type::String:
      return fmt::format("string {}", nlohmann::json(node.text).dump());
    case JsonNode::Type::Array:
      return "sequence";
    case JsonNode::Type::Object:
      return "map";
  }
  return "value";
}

}  // namespace qorv
