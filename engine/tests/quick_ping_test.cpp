// The quick way for the usual "ping" lines: it takes exactly the two fixed spellings, and what
// it answers is what the general path answers.

#include "quick/ping.hpp"

#include <gtest/gtest.h>

#include <string>

#include "commands.hpp"
#include "json/string_sink.hpp"
#include "protocol_names.hpp"
#include "serve.hpp"

namespace engine {
namespace {

std::string general_answer(std::string_view line) {
  json::StringSink sink;
  EXPECT_TRUE(write_response(sink, answer_line(line).response));
  return sink.text;
}

TEST(QuickPing, AnswersTheUsualSpellingsAsTheGeneralPathDoes) {
  const std::string deepest = std::string(125, '[') + std::string(125, ']');
  const std::string_view lines[] = {
      R"({"id":1,"cmd":"ping","args":{"echo":[1,"x"]}})",
      R"([7,"ping",{"echo":{"b":1,"a":[true,null]}}])",
      R"({"id": {"z":1,"a":-0},"cmd":"ping","args":{"echo": "caf\u00e9\n"}}  )",
      R"({"id":"a\"b","cmd":"ping","args":{"echo":1.50e1}})",
      R"({"id":null,"cmd":"ping","args":{"echo":{"a":1,"a":2}}})",
      R"({"id":18446744073709551615,"cmd":"ping","args":{"echo":-9223372036854775809}})",
  };
  for (std::string_view line : lines) {
    json::TextBuffer quick;
    ASSERT_TRUE(quick::answer_ping(line, quick)) << line;
    EXPECT_EQ(quick.view(), general_answer(line)) << line;
  }
  // The request's object and the arguments' object take two levels of the 127.
  const std::string deep = R"({"id":1,"cmd":"ping","args":{"echo":)" + deepest + "}}";
  json::TextBuffer quick;
  ASSERT_TRUE(quick::answer_ping(deep, quick));
  EXPECT_EQ(quick.view(), general_answer(deep));
}

TEST(QuickPing, DeclinesEveryOtherLine) {
  const std::string too_deep = R"({"id":1,"cmd":"ping","args":{"echo":)" + std::string(126, '[') +
                               std::string(126, ']') + "}}";
  const std::string_view lines[] = {
      R"({"id":1,"cmd":"ping"})",
      R"({"cmd":"ping","id":1,"args":{"echo":1}})",
      R"({"id":1, "cmd":"ping","args":{"echo":1}})",
      R"({"id":1,"cmd":"ping","args":{"echo":1,"x":2}})",
      R"({"id":1,"cmd":"ping","args":{"echo":1},"x":2})",
      R"({"id":1,"cmd":"ping","args":{"echo":1} })",
      R"({"id":1,"cmd":"p\u0069ng","args":{"echo":1}})",
      R"({"id":1,"cmd":"hello","args":{"protocol":1}})",
      R"({"id":1,"cmd":"ping","args":{"echo":[1,]}})",
      R"({"id":1,"cmd":"ping","args":{"echo":1}} x)",
      R"([1,"ping",{"echo":1},2])",
      too_deep,
  };
  for (std::string_view line : lines) {
    json::TextBuffer quick;
    EXPECT_FALSE(quick::answer_ping(line, quick)) << line;
  }
}

// The loop reaches the quick answer through ping's row of the command table; a line that no
// row's quick answer takes is declined, and the text before the attempts stays.
TEST(QuickPing, IsTriedThroughPingsRowOfTheTable) {
  const Command* ping = find_command(command_names::ping);
  ASSERT_NE(ping, nullptr);
  EXPECT_EQ(ping->quick_answer, &quick::answer_ping);
  json::TextBuffer text;
  ASSERT_TRUE(answer_quickly(R"([1,"ping",{"echo":2}])", text));
  EXPECT_EQ(text.view(), R"({"id":1,"ok":true,"result":{"echo":2}})");
  text.clear(0);
  text.append("kept");
  EXPECT_FALSE(answer_quickly(R"({"id":1,"cmd":"ping","args":{"echo":[1,]}})", text));
  EXPECT_FALSE(answer_quickly(R"({"id":1,"cmd":"hello","args":{"protocol":1}})", text));
  EXPECT_TRUE(std::string_view(text.view()).starts_with("kept"));
}

}  // namespace
}  // namespace engine
