#pragma once

// The engine's fixed texts: every message an add-on can see in a response or on standard error,
// word for word. Add-ons match on them, so they never change. (The texts of reading errors are
// the JSON library's, in json/reader_messages.hpp; the command names, the error codes and the
// error messages of responses are in engine/protocol_names.json.)

#include <string_view>

namespace engine::texts {

// What a request must be, in "invalid type" and "invalid length" reading errors.
inline constexpr std::string_view expected_request = "struct Request";
inline constexpr std::string_view expected_request_array = "struct Request with 3 elements";
inline constexpr std::string_view expected_cmd = "a string";

// Standard error: one line for a stream failure, the program's name first.
inline constexpr std::string_view diagnostic_prefix = "trelvane-engine: ";
inline constexpr const char* invalid_utf8 = "stream did not contain valid UTF-8";
inline constexpr const char* write_whole_buffer_failed = "failed to write whole buffer";
inline constexpr const char* write_buffered_data_failed = "failed to write the buffered data";

// Standard error: the ends of the process that are not stream failures.
inline constexpr std::string_view allocation_failed = "memory allocation of ";  // N
inline constexpr std::string_view allocation_failed_end = " bytes failed\n";
inline constexpr std::string_view internal_failure_in = "internal failure in thread main (tid ";
inline constexpr std::string_view backtrace_note =
    "for a backtrace, run the engine under gdb with a breakpoint on engine::internal_failure\n";
inline constexpr std::string_view failed_printing = "failed printing to stderr: ";

}  // namespace engine::texts
