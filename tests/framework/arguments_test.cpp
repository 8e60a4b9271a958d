/*
 * Checks how an invocation turns the JSON arguments of a command into typed values, and the error
 * texts for arguments that do not fit. The invocations come from one helper with the fixed command
 * name "cmd", which is why the messages name it. Messages are mostly compared as whole texts, so a
 * change of wording shows up here.
 */
#include <gtest/gtest.h>

#include "framework/ipc.h"

namespace qorv::framework {
namespace {

using nlohmann::json;

// The window and the responder can be null because the tests only read arguments and never answer
// the call. Text that is not JSON makes json::parse throw, which fails the test.
Invocation call_with(const char* args) {
  return Invocation{"cmd", json::parse(args), "qorv://localhost", Window(nullptr), Responder(nullptr)};
}

const std::string bad_number = "invalid args `n` for command `cmd`: expected a whole number from 0 to 4294967295";

TEST(Arguments, WholeNumbersMustFitInThirtyTwoUnsignedBits) {
  // An empty optional marks a value that must be refused. 4294967296 is one past the largest value
  // and must not wrap round to 0. 2.0 is refused although it is whole, because the JSON library
  // keeps it as a floating-point number.
  const std::pair<const char*, std::optional<std::uint32_t>> cases[] = {
      {R"({"n": 0})", 0u},          {R"({"n": 4294967295})", 4294967295u},
      {R"({"n": 4294967296})", {}}, {R"({"n": -1})", {}},
      {R"({"n": 1.5})", {}},        {R"({"n": 2.0})", {}},
      {R"({"n": "7"})", {}},        {R"({"n": null})", {}},
      {R"({"n": true})", {}},
  };
  for (const auto& [args, expected] : cases) {
    auto value = call_with(args).u32_arg("n");
    if (expected) {
      ASSERT_TRUE(value.has_value()) << args;
      EXPECT_EQ(*value, *expected) << args;
    } else {
      ASSERT_FALSE(value.has_value()) << args;
      EXPECT_EQ(value.error(), bad_number) << args;
    }
  }
  EXPECT_EQ(call_with("{}").u32_arg("n").error(), "invalid args `n` for command `cmd`: missing required key");
}

TEST(Arguments, TextsBooleansAndOptionalTexts) {
  // The key named "null" holds a JSON null, which differs from a key that is not there.
  auto call = call_with(R"({"s": "x", "b": false, "null": null, "num": 1})");
  EXPECT_EQ(call.string_arg("s").value(), "x");
  EXPECT_EQ(call.string_arg("num").error(), "invalid args `num` for command `cmd`: expected a string");
  EXPECT_EQ(call.bool_arg("b").value(), false);
  EXPECT_EQ(call.bool_arg("s").error(), "invalid args `s` for command `cmd`: expected a boolean");
  // An absent key and null both count as none; anything else must be a text.
  EXPECT_EQ(call.optional_string_arg("absent").value(), std::nullopt);
  EXPECT_EQ(call.optional_string_arg("null").value(), std::nullopt);
  EXPECT_EQ(call.optional_string_arg("s").value(), "x");
  EXPECT_EQ(call.optional_string_arg("num").error(), "invalid args `num` for command `cmd`: expected a string or null");
  // Any value is a JSON argument, null included; only absence is an error.
  EXPECT_EQ(call.json_arg("null").value(), json());
  EXPECT_FALSE(call.json_arg("absent").has_value());
}

TEST(Arguments, ChannelsAreTheBridgeChannelObjectOnly) {
  // Refused are a bare number, an object without the key, a negative number, an additional key and
  // a number given as text.
  for (const char* args : {R"({"c": 5})", R"({"c": {}})", R"({"c": {"__qorvChannel__": -1}})",
                           R"({"c": {"__qorvChannel__": 1, "extra": 2}})", R"({"c": {"__qorvChannel__": "1"}})"}) {
    auto channel = call_with(args).channel_arg("c");
    ASSERT_FALSE(channel.has_value()) << args;
    EXPECT_EQ(channel.error(), "invalid args `c` for command `cmd`: expected a channel") << args;
  }
}

}  // namespace
}  // namespace qorv::framework
