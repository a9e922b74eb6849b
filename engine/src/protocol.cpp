#include "protocol.hpp"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "json/reader.hpp"
#include "line_text.hpp"

namespace engine {

using json::JsonArray;
using json::JsonNumber;
using json::JsonObject;
using json::JsonParseError;
using json::JsonReader;
using json::JsonString;
using json::JsonValue;

// ---------------------------------------------------------------------------------------------
// Request decoding

namespace {

constexpr std::string_view request_phrase = "struct Request";
constexpr std::string_view request_array_phrase = "struct Request with 3 elements";

// The fields of a request as they are being read.
struct RequestFields {
  std::optional<JsonValue> id;
  std::optional<std::string> cmd;
  std::optional<JsonValue> args;
};

std::optional<JsonParseError> read_value_into(JsonReader& reader, std::optional<JsonValue>& slot) {
  json::Parsed<JsonValue> value = reader.read_value();
  if (!value) return std::move(value).error();
  slot.emplace(std::move(value).value());
  return std::nullopt;
}

// `cmd` must be a string; anything else is described in an "invalid type" error.
std::optional<JsonParseError> read_cmd(JsonReader& reader, std::optional<std::string>& slot) {
  int next = reader.skip_whitespace();
  if (next < 0) return reader.error_at_next_byte("EOF while parsing a value");
  if (next != '"') return reader.invalid_type_at_cursor("a string");
  reader.consume_byte();
  json::Parsed<std::string_view> text = reader.read_string();
  if (!text) return std::move(text).error();
  slot.emplace(*text);
  return std::nullopt;
}

std::optional<JsonParseError> read_object_members(JsonReader& reader, RequestFields& fields) {
  for (;;) {
    json::Parsed<bool> more = reader.next_object_key();
    if (!more) return std::move(more).error();
    if (!*more) break;
    json::Parsed<std::string_view> key = reader.read_string();
    if (!key) return std::move(key).error();

    std::optional<JsonValue>* value_slot = nullptr;
    bool is_cmd = false;
    if (*key == "id") {
      value_slot = &fields.id;
    } else if (*key == "args") {
      value_slot = &fields.args;
    } else if (*key == "cmd") {
      is_cmd = true;
    }
    bool repeated = value_slot ? value_slot->has_value() : is_cmd && fields.cmd.has_value();
    if (repeated) return json::duplicate_field_error(*key);

    if (json::Status colon = reader.read_colon(); !colon) return std::move(colon).error();
    std::optional<JsonParseError> failure;
    if (value_slot) {
      failure = read_value_into(reader, *value_slot);
    } else if (is_cmd) {
      failure = read_cmd(reader, fields.cmd);
    } else if (json::Status skipped = reader.skip_value(); !skipped) {
      failure = std::move(skipped).error();
    }
    if (failure) return failure;
  }
  if (!fields.id) return json::missing_field_error("id");
  if (!fields.cmd) return json::missing_field_error("cmd");
  return std::nullopt;
}

std::optional<JsonParseError> read_array_elements(JsonReader& reader, RequestFields& fields) {
  json::Parsed<bool> more = reader.next_array_element();
  if (!more) return std::move(more).error();
  if (!*more) return json::invalid_length_error(0, request_array_phrase);
  if (auto failure = read_value_into(reader, fields.id)) return failure;

  more = reader.next_array_element();
  if (!more) return std::move(more).error();
  if (!*more) return json::invalid_length_error(1, request_array_phrase);
  if (auto failure = read_cmd(reader, fields.cmd)) return failure;

  more = reader.next_array_element();
  if (!more) return std::move(more).error();
  if (*more) return read_value_into(reader, fields.args);
  return std::nullopt;
}

// Reads the request's own array or object; the closing bracket is read whether or not the
// members were, and the first error met is the one kept. Record errors made without a position
// are stamped where the closing step left the cursor.
std::optional<JsonParseError> read_record(JsonReader& reader, bool is_array,
                                          RequestFields& fields) {
  if (json::Status entered = reader.enter_nested(); !entered) return std::move(entered).error();
  reader.consume_byte();
  std::optional<JsonParseError> failure =
      is_array ? read_array_elements(reader, fields) : read_object_members(reader, fields);
  reader.leave_nested();
  json::Status closed = is_array ? reader.close_array() : reader.close_object();
  if (failure) return reader.stamp_position(std::move(*failure));
  if (!closed) return std::move(closed).error();
  return std::nullopt;
}

std::optional<JsonParseError> read_request(JsonReader& reader, RequestFields& fields) {
  int next = reader.skip_whitespace();
  if (next < 0) return reader.error_at_next_byte("EOF while parsing a value");
  if (next != '[' && next != '{') return reader.invalid_type_at_cursor(request_phrase);
  if (auto failure = read_record(reader, next == '[', fields)) return failure;
  if (json::Status end = reader.expect_end(); !end) return std::move(end).error();
  return std::nullopt;
}

Response bad_request(std::string_view line, const JsonParseError& error) {
  Response response;
  response.id = salvage_id(line);
  response.ok = false;
  response.error.code = "bad_request";
  response.error.message = "not a request: " + error.text();
  return response;
}

}  // namespace

std::variant<Request, Response> decode_request(std::string_view line) {
  RequestFields fields;
  {
    JsonReader reader(line);
    if (std::optional<JsonParseError> failure = read_request(reader, fields)) {
      return bad_request(line, *failure);
    }
  }
  Request request;
  request.id = std::move(*fields.id);
  request.cmd = std::move(*fields.cmd);
  if (fields.args) request.args = std::move(*fields.args);
  return request;
}

JsonValue salvage_id(std::string_view line) {
  json::Parsed<JsonValue> whole = json::parse_json_value(line);
  if (!whole || !whole->is_object()) return JsonValue();
  JsonValue* id = whole->as_object().find("id");
  return id ? std::move(*id) : JsonValue();
}

// ---------------------------------------------------------------------------------------------
// Commands

namespace {

Response success(JsonValue id, JsonValue result) {
  Response response;
  response.id = std::move(id);
  response.ok = true;
  response.result = std::move(result);
  return response;
}

Response failure(JsonValue id, std::string_view code, std::string message) {
  Response response;
  response.id = std::move(id);
  response.ok = false;
  response.error.code = code;
  response.error.message = std::move(message);
  return response;
}

// The value under `key` when `args` is an object that has it.
JsonValue* argument(JsonValue& args, std::string_view key) {
  return args.is_object() ? args.as_object().find(key) : nullptr;
}

Response hello(Request& request) {
  const JsonValue* protocol = argument(request.args, "protocol");
  std::optional<std::uint64_t> spoken = protocol ? protocol->as_u64() : std::nullopt;
  if (!spoken) {
    return failure(std::move(request.id), "bad_args", "hello needs \"protocol\", a number");
  }
  if (*spoken != ENGINE_PROTOCOL) {
    return failure(std::move(request.id), "protocol_mismatch",
                   "the add-on speaks protocol " + std::to_string(*spoken) +
                       ", and this engine speaks " + std::to_string(ENGINE_PROTOCOL));
  }
  JsonArray commands;
  commands.reserve(3);
  for (const char* name : {"hello", "ping", "shutdown"})
    commands.push_back(JsonValue(name));
  json::JsonMember members[] = {
      {JsonString("protocol"), JsonNumber::from_unsigned(ENGINE_PROTOCOL)},
      {JsonString("engine"), JsonValue(ENGINE_VERSION)},
      {JsonString("commands"), JsonValue(std::move(commands))},
  };
  return success(std::move(request.id), JsonObject::from_members(members, std::size(members)));
}

// The arguments are released with the request right after this, so the echoed value is moved
// out rather than copied: the written bytes are the same.
Response ping(Request& request) {
  JsonValue* echo = argument(request.args, "echo");
  json::JsonMember member{JsonString("echo"), echo ? std::move(*echo) : JsonValue()};
  return success(std::move(request.id), JsonObject::from_members(&member, 1));
}

}  // namespace

Dispatched dispatch_command(Request&& request) {
  if (request.cmd == "hello") return {hello(request), false};
  if (request.cmd == "ping") return {ping(request), false};
  if (request.cmd == "shutdown") return {success(std::move(request.id), JsonObject()), true};
  return {failure(std::move(request.id), "unknown_command", "no command \"" + request.cmd + "\""),
          false};
}

// ---------------------------------------------------------------------------------------------
// Response encoding

namespace {

bool write_piece(json::JsonSink& sink, std::string_view piece) {
  return sink.append(piece);
}

}  // namespace

bool write_response(json::JsonSink& sink, const Response& response) {
  // The fixed keys and punctuation need no escapes, so they go out as ready-made pieces.
  if (!write_piece(sink, "{\"id\":") || !json::write_json_value(response.id, sink)) return false;
  if (response.ok) {
    return write_piece(sink, ",\"ok\":true,\"result\":") &&
           json::write_json_value(response.result, sink) && write_piece(sink, "}");
  }
  return write_piece(sink, ",\"ok\":false,\"error\":{\"code\":") &&
         json::write_json_string(response.error.code, sink) && write_piece(sink, ",\"message\":") &&
         json::write_json_string(response.error.message, sink) && write_piece(sink, "}}");
}

// ---------------------------------------------------------------------------------------------
// The loop

namespace {

// Hands written pieces to standard output and keeps the first failure. Pieces that fit are
// copied straight into the writer's buffer, exactly where write_bytes would have stored them;
// `close` must run before anything else is written to `out`.
class StdoutSink final : public json::JsonSink {
 public:
  explicit StdoutSink(StdoutWriter& out) noexcept : out_(out) { open_window(); }

  bool write_bytes(std::string_view piece) override {
    close();
    failure_ = out_.write_bytes(piece);
    if (failure_) return false;
    open_window();
    return true;
  }
  void close() noexcept {
    out_.commit(static_cast<std::size_t>(window_next_ - window_start_));
    window_start_ = window_next_ = window_end_ = nullptr;
  }
  const IoError& failure() const noexcept { return *failure_; }

 private:
  void open_window() noexcept {
    std::string_view room = out_.free_space();
    window_start_ = window_next_ = const_cast<char*>(room.data());
    window_end_ = window_start_ + room.size();
  }

  StdoutWriter& out_;
  char* window_start_ = nullptr;
  IoResult failure_;
};

// The bytes of one line when they span reads; grown with realloc so that a very long line is
// extended in place rather than copied into a second buffer.
class LineBuffer {
 public:
  LineBuffer() = default;
  LineBuffer(const LineBuffer&) = delete;
  LineBuffer& operator=(const LineBuffer&) = delete;
  ~LineBuffer() { std::free(data_); }

  void append(std::string_view bytes) {
    if (size_ + bytes.size() > capacity_) grow(size_ + bytes.size());
    std::memcpy(data_ + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
  }
  std::string_view view() const noexcept { return {data_, size_}; }
  bool empty() const noexcept { return size_ == 0; }

  // Empties the buffer for the next line; memory held for an unusually long line is returned.
  void reset() noexcept {
    size_ = 0;
    if (capacity_ > keep_capacity) {
      std::free(data_);
      data_ = nullptr;
      capacity_ = 0;
    }
  }

 private:
  static constexpr std::size_t keep_capacity = std::size_t{1} << 20;

  void grow(std::size_t needed);

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

void LineBuffer::grow(std::size_t needed) {
  std::size_t capacity = capacity_ < 4096 ? 4096 : capacity_;
  while (capacity < needed)
    capacity = capacity > (SIZE_MAX / 2) ? needed : capacity * 2;
  void* grown = std::realloc(data_, capacity);
  if (!grown) memory_exhausted(capacity);
  data_ = static_cast<char*>(grown);
  capacity_ = capacity;
}

// Reads the next line, with its line end, into `line` (or points `direct` at it when it lies
// whole in the reader's buffer). Sets `got_line` to false at the end of input.
IoResult read_line(StdinReader& in, LineBuffer& line, std::string_view& direct, bool& got_line) {
  direct = {};
  got_line = true;
  for (;;) {
    std::string_view held;
    if (IoResult failed = in.fill_buffer(held)) return failed;
    if (held.empty()) break;
    const void* feed = std::memchr(held.data(), '\n', held.size());
    if (feed) {
      std::size_t length = static_cast<const char*>(feed) - held.data() + 1;
      if (line.empty()) {
        direct = held.substr(0, length);
      } else {
        line.append(held.substr(0, length));
      }
      in.consume(length);
      return std::nullopt;
    }
    line.append(held);
    in.consume(held.size());
  }
  got_line = !line.empty();
  return std::nullopt;
}

std::string_view strip_line_end(std::string_view line) noexcept {
  if (!line.empty() && line.back() == '\n') {
    line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  }
  return line;
}

// Decodes, runs and writes the answer to one line; sets `stop` after "shutdown".
IoResult answer_line(std::string_view line, StdoutWriter& out, bool& stop) {
  Response response;
  std::variant<Request, Response> decoded = decode_request(line);
  if (Request* request = std::get_if<Request>(&decoded)) {
    Dispatched dispatched = dispatch_command(std::move(*request));
    response = std::move(dispatched.response);
    stop = dispatched.stop_requested;
  } else {
    response = std::move(std::get<Response>(decoded));
  }
  StdoutSink sink(out);
  bool written = write_response(sink, response);
  sink.close();
  if (!written) return sink.failure();
  if (IoResult failed = out.write_bytes("\n")) return failed;
  return out.flush();
}

}  // namespace

IoResult serve_lines(StdinReader& in, StdoutWriter& out) {
  LineBuffer buffer;
  std::string_view direct;
  for (;;) {
    bool got_line = false;
    if (IoResult failed = read_line(in, buffer, direct, got_line)) return failed;
    if (!got_line) return std::nullopt;
    std::string_view raw = buffer.empty() ? direct : buffer.view();
    if (!is_valid_utf8(raw)) return IoError::fixed("stream did not contain valid UTF-8");
    std::string_view line = strip_line_end(raw);
    bool stop = false;
    if (!is_blank(line)) {
      if (IoResult failed = answer_line(line, out, stop)) return failed;
    }
    buffer.reset();
    if (stop) return std::nullopt;
  }
}

void run_engine() {
  // The loop keeps both streams to itself for the whole run.
  StdinReader& in = StdinReader::instance();
  StdoutWriter& out = StdoutWriter::instance();
  in.lock();
  out.lock();
  IoResult failed = serve_lines(in, out);
  out.unlock();
  in.unlock();
  if (failed) {
    std::string text = failed->text();
    print_diagnostic({"trelvane-engine: ", text, "\n"});
    exit_process(1);
  }
}

}  // namespace engine
