// JSON text that the reader accepts comes back from the writer in a fixed form: the written text
// is compact and on one line, reads back, and writing that again gives the same bytes. The one
// exception is a float whose shortest text the reading rule does not turn back into the same
// double (its single multiplication or division is not always exact): that float must then read
// back exactly as the reading rule says, and only floats may differ. Passing over an accepted
// text without building it accepts it too, ending at the same byte. A text that is one number
// reads as the reading rule, worked out independently, says. Copying a value (reading and
// writing in one pass) gives exactly what reading and then writing give, or declines where
// reading fails.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "json/float_text.hpp"
#include "json/reader.hpp"
#include "json/text_buffer.hpp"
#include "json/writer.hpp"
#include "json_text.hpp"
#include "lines.hpp"
#include "number_model.hpp"

namespace {

using json::JsonKind;
using json::JsonValue;

// A rejection names a position inside the text: a line that exists and a column within it.
void check_error_position(const json::JsonParseError& error, std::string_view text) {
  std::string described = error.text();
  FUZZ_CHECK(error.line >= 1, described);
  std::size_t line_start = 0;
  for (std::uint64_t line = 1; line < error.line; ++line) {
    std::size_t feed = text.find('\n', line_start);
    FUZZ_CHECK(feed != std::string_view::npos, described);
    line_start = feed + 1;
  }
  FUZZ_CHECK(error.column <= text.size() - line_start, described);
}

// Whatever reading accepts, skipping accepts as well and stops at the same byte.
void check_skip_accepts(std::string_view text, std::size_t read_end) {
  json::JsonReader skipper(text);
  json::Status skipped = skipper.skip_value();
  FUZZ_CHECK(skipped, skipped ? std::string() : skipped.error().text());
  FUZZ_CHECK(skipper.cursor() == read_end, text);
  FUZZ_CHECK(skipper.expect_end(), text);
}

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view white = " \t\n\r";
  std::size_t first = text.find_first_not_of(white);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(white) - first + 1);
}

// A whole text that is one number: the reader agrees with the modelled reading rule.
void check_number_text(std::string_view text, const json::Parsed<JsonValue>& read) {
  std::string_view number = trimmed(text);
  if (!fuzz::is_number_text(number)) return;
  std::optional<json::JsonNumber> expected = fuzz::modelled_number(number);
  if (!expected) {
    FUZZ_CHECK(!read && read.error().message == "number out of range", text);
    return;
  }
  FUZZ_CHECK(read && read->is_number(), read ? std::string(text) : read.error().text());
  FUZZ_CHECK(read->as_number() == *expected, text);
}

// The value read back from the written text is the original, except for floats whose text the
// reading rule turns into a neighbouring double; `moved` tells whether any did.
void check_reread(const JsonValue& original, const JsonValue& reread, bool& moved,
                  std::string_view written) {
  FUZZ_CHECK(original.kind() == reread.kind(), written);
  switch (original.kind()) {
    case JsonKind::number: {
      json::JsonNumber number = original.as_number();
      if (!number.is_float() || reread.as_number() == number) {
        FUZZ_CHECK(reread.as_number() == number, written);
        return;
      }
      // A float stays a float; only its bits may move, and only as the reading rule says.
      json::FloatText text = json::format_json_float(number.float_value());
      std::optional<json::JsonNumber> expected = fuzz::modelled_number(text.view());
      FUZZ_CHECK(reread.as_number().is_float(), text.view());
      FUZZ_CHECK(expected && reread.as_number() == *expected, text.view());
      moved = true;
      return;
    }
    case JsonKind::array: {
      const json::JsonArray& a = original.as_array();
      const json::JsonArray& b = reread.as_array();
      FUZZ_CHECK(a.size() == b.size(), written);
      for (std::size_t i = 0; i < a.size(); ++i)
        check_reread(a[i], b[i], moved, written);
      return;
    }
    case JsonKind::object: {
      const json::JsonObject& a = original.as_object();
      const json::JsonObject& b = reread.as_object();
      FUZZ_CHECK(a.size() == b.size(), written);
      const json::JsonMember* other = b.begin();
      for (const json::JsonMember& member : a) {
        FUZZ_CHECK(member.key == other->key, written);
        check_reread(member.value, other->value, moved, written);
        ++other;
      }
      return;
    }
    default:
      FUZZ_CHECK(original == reread, written);
  }
}

}  // namespace

// The copy of the first value of the text agrees with reading it and writing what was read.
void check_copy_agrees(std::string_view text) {
  json::JsonReader reader(text);
  json::Parsed<JsonValue> read = reader.read_value();
  json::JsonReader copier(text);
  json::TextBuffer copy;
  const bool copied = copier.copy_value(copy);
  if (!read) {
    FUZZ_CHECK(!copied, text);
    return;
  }
  FUZZ_CHECK(copied, text);
  FUZZ_CHECK(copier.cursor() == reader.cursor(), text);
  const std::string written = fuzz::written_text(*read);
  FUZZ_CHECK(copy.view() == written, std::string(copy.view()) + "\n  " + written);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // The reader works on valid UTF-8 only.
  if (!engine::is_valid_utf8(text)) return 0;

  check_copy_agrees(text);
  json::Parsed<JsonValue> value = json::parse_json_value(text);
  check_number_text(text, value);
  if (!value) {
    check_error_position(value.error(), text);
    return 0;
  }
  json::JsonReader reader(text);
  FUZZ_CHECK(reader.read_value(), text);
  check_skip_accepts(text, reader.cursor());

  std::string written = fuzz::written_text(*value);
  FUZZ_CHECK(fuzz::is_compact(written), written);
  json::Parsed<JsonValue> reread = json::parse_json_value(written);
  FUZZ_CHECK(reread, reread ? std::string() : written + "\n  " + reread.error().text());
  bool moved = false;
  check_reread(*value, *reread, moved, written);
  std::string rewritten = fuzz::written_text(*reread);
  FUZZ_CHECK(fuzz::is_compact(rewritten), rewritten);
  if (!moved) FUZZ_CHECK(rewritten == written, written + "\n  " + rewritten);
  return 0;
}
