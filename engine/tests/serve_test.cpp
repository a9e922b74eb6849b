// One request line through decoding, the command table and the response text, in process. The
// wire cases themselves are in the conformance kit; these tests cover what it cannot see.

#include "serve.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "json/string_sink.hpp"
#include "protocol_names.hpp"
#include "version.hpp"

namespace engine {
namespace {

struct Written {
  std::string line;
  bool stop = false;
};

// What the engine answers to one request line, without the line end.
Written answer(std::string_view line) {
  Answer answer = answer_line(line);
  json::StringSink sink;
  EXPECT_TRUE(write_response(sink, answer.response));
  return {std::move(sink.text), answer.stop_requested};
}

TEST(Serve, OnlyShutdownRequestsAStop) {
  EXPECT_TRUE(answer(R"({"id":1,"cmd":"shutdown","args":{"x":1}})").stop);
  EXPECT_EQ(answer(R"({"id":1,"cmd":"shutdown","args":{"x":1}})").line,
            R"({"id":1,"ok":true,"result":{}})");
  for (const char* line : {R"({"id":1,"cmd":"ping"})", R"({"id":1,"cmd":"Shutdown"})",
                           R"({"id":1,"cmd":"shutdown")", "shutdown"}) {
    EXPECT_FALSE(answer(line).stop) << line;
  }
}

TEST(Serve, HelloReportsTheProjectVersionAndEveryCommand) {
  EXPECT_EQ(answer(R"({"id":1,"cmd":"hello","args":{"protocol":1}})").line,
            R"({"id":1,"ok":true,"result":{"commands":)" + std::string(command_names::list_text) +
                R"(,"engine":")" + std::string(ENGINE_VERSION) + R"(","protocol":1}})");
  // The version text is the project version the build was configured with.
  EXPECT_EQ(ENGINE_VERSION, TRELVANE_PROJECT_VERSION);
}

TEST(Serve, ArrayShapeWithTwoElementsHasNullArgs) {
  json::Parsed<Request> request = decode_request(R"([ {"k":[1]} , "ping" ])");
  ASSERT_TRUE(request);
  EXPECT_TRUE(request->id.is_object());
  EXPECT_EQ(request->cmd, "ping");
  EXPECT_TRUE(request->args.is_null());
}

std::string nested(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(Serve, NestingLimitCountsTheRequestObject) {
  const std::string prefix = R"({"id":1,"cmd":"ping","args":)";
  // Under an extra key nothing is built and there is no limit.
  EXPECT_EQ(answer(R"({"id":1,"cmd":"ping","x":)" + nested(1000) + "}").line,
            R"({"id":1,"ok":true,"result":{"echo":null}})");
  EXPECT_EQ(answer(prefix + R"({"echo":)" + nested(125) + "}}").line,
            R"({"id":1,"ok":true,"result":{"echo":)" + nested(125) + "}}");
  // The request object is the first level, so args may open 126 more and not 127.
  EXPECT_EQ(answer(prefix + nested(126) + "}").line,
            R"({"id":1,"ok":true,"result":{"echo":null}})");
  EXPECT_EQ(answer(prefix + nested(127) + "}").line,
            R"({"id":null,"ok":false,"error":{"code":"bad_request","message":)"
            R"("not a request: recursion limit exceeded at line 1 column 155"}})");
}

TEST(Serve, SalvagedIdIsTheLastOccurrence) {
  EXPECT_EQ(salvage_id(R"({"id":1,"id":[2],"cmd":5})"), salvage_id(R"({"id":[2]})"));
  EXPECT_TRUE(salvage_id(R"([1,"ping",1,2])").is_null());
  EXPECT_TRUE(salvage_id(R"({"id":1} x)").is_null());
  EXPECT_TRUE(salvage_id(R"({"ID":1})").is_null());
}

class FailingSink final : public json::JsonSink {
 public:
  explicit FailingSink(int pieces) : left(pieces) {}
  bool write_bytes(std::string_view piece) override {
    if (left-- <= 0) return false;
    text.append(piece);
    return true;
  }
  int left;
  std::string text;
};

TEST(Serve, WritingStopsAtTheFirstRefusedPiece) {
  const Response response = failure(json::JsonValue("x"), codes::bad_args, "m");
  for (int pieces = 0; pieces < 4; ++pieces) {
    FailingSink sink(pieces);
    EXPECT_FALSE(write_response(sink, response));
    EXPECT_EQ(sink.left, -1) << "a piece was offered after the refusal";
  }
}

}  // namespace
}  // namespace engine
