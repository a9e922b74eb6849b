#pragma once

namespace json {

// "00" to "99" back to back: the two digits of n start at 2 * n. Decimal text is produced two
// digits at a time from this table.
inline constexpr char digit_pairs[201] =
    "00010203040506070809"
    "10111213141516171819"
    "20212223242526272829"
    "30313233343536373839"
    "40414243444546474849"
    "50515253545556575859"
    "60616263646566676869"
    "70717273747576777879"
    "80818283848586878889"
    "90919293949596979899";

}  // namespace json
