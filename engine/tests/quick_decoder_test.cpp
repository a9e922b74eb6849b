// The quick decoder for the usual request spelling: what it accepts must decode exactly as the
// general decoder does, and everything else must be left to the general decoder.

#include "quick/decoder.hpp"

#include <gtest/gtest.h>

#include <string>

#include "json/reader.hpp"

namespace engine {
namespace {

json::JsonValue parsed(std::string_view text) {
  json::Parsed<json::JsonValue> value = json::parse_json_value(text);
  EXPECT_TRUE(value) << text;
  return value ? std::move(*value) : json::JsonValue();
}

TEST(QuickDecoder, AcceptsTheUsualSpellingWithTheValuesAsWritten) {
  struct Case {
    std::string line;
    std::string id;
    std::string cmd;
    std::string args;  // JSON text; "null" when absent
  };
  const Case cases[] = {
      {R"({"id":1,"cmd":"ping","args":{"echo":[1,"x",{"b":1,"a":2}]}})", "1", "ping",
       R"({"echo":[1,"x",{"a":2,"b":1}]})"},
      {R"({"id":"r-1","cmd":"hello"})", R"("r-1")", "hello", "null"},
      {R"({"id": {"seq":2},"cmd":"shut\u0064own","args": null} )", R"({"seq":2})", "shutdown",
       "null"},
      {R"({"id":null,"cmd":"","args":[]})", "null", "", "[]"},
      {R"([7,"ping",{"echo":"a\tb"}])", "7", "ping", R"({"echo":"a\tb"})"},
      {R"([ [1],"x"] )", "[1]", "x", "null"},
  };
  for (const Case& c : cases) {
    Request request;
    ASSERT_TRUE(quick::decode_request(c.line, request)) << c.line;
    EXPECT_EQ(request.id, parsed(c.id)) << c.line;
    EXPECT_EQ(request.cmd, c.cmd) << c.line;
    EXPECT_EQ(request.args, parsed(c.args)) << c.line;
  }
}

TEST(QuickDecoder, LeavesEveryOtherSpellingAndEveryErrorToTheGeneralDecoder) {
  const std::string nested_127 = std::string(127, '[') + std::string(127, ']');
  const std::string declined[] = {
      R"({ "id":1,"cmd":"ping"})",                           // white space before a key
      R"({"id":1 ,"cmd":"ping"})",                           // ... or before a separator
      R"({"id":1,"cmd":"ping" })",                           // ... or before the closing brace
      R"({"cmd":"ping","id":1})",                            // another order
      R"({"id":1,"cmd":"ping","args":1,"args":2})",          // a repeated key
      R"({"id":1,"cmd":"ping","args":1,"x":2})",             // another key
      R"({"id":1,"cmd":5})",                                 // cmd not a string
      R"({"id":1,"cmd":"ping","args":tru})",                 // an error in a value
      R"({"id":1,"cmd":"ping"} x)",                          // trailing characters
      R"({"id":1,"cmd":"ping")",                             // no closing brace
      R"({"id":1,"cmd":"ping","args":)" + nested_127 + "}",  // beyond the nesting limit
      R"([1, "ping"])",                                      // white space before the name
      R"([1,"ping",])",                                      // a trailing comma
      R"([1,"ping",null,2])",                                // a fourth element
      R"([1])",                                              // no name
      R"(["x",1])",                                          // a name that is not a string
      R"([1,"ping",)" + nested_127 + "]",                    // beyond the nesting limit
  };
  for (const std::string& line : declined) {
    Request request;
    EXPECT_FALSE(quick::decode_request(line, request)) << line;
  }
}

}  // namespace
}  // namespace engine
