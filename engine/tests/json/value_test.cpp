/*
 * Tests for the JSON value types. JsonObject keeps its members sorted by the bytes of their keys.
 * Inserting or building from members keeps one value per key, and find returns null for any absent
 * key. JsonString orders and compares the same way whether its text is short or long. JsonNumber
 * keeps its form, so numbers of different forms are not equal. JsonValue copies deeply and leaves
 * null behind when moved from.
 */
#include "json/value.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace json {
namespace {

using namespace std::string_literals;

TEST(JsonObject, IteratesInByteOrderOfKeys) {
  JsonObject object;
  for (std::string_view key : {"b", "a", "aa", "\xc3\xa9", "z", "A", ""})
    object.insert(key, JsonValue(true));
  std::vector<std::string> keys;
  for (const JsonMember& member : object)
    keys.emplace_back(member.key.view());
  // Keys compare as unsigned bytes: "" comes first, "A" (0x41) comes before "a" (0x61), and
  // "\xc3\xa9" comes after "z" because 0xc3 is greater than 0x7a.
  EXPECT_EQ(keys, (std::vector<std::string>{"", "A", "a", "aa", "b", "z", "\xc3\xa9"}));
}

TEST(JsonObject, InsertingAPresentKeyReplacesItsValue) {
  JsonObject object;
  object.insert("a", JsonNumber::from_unsigned(1));
  object.insert("a", JsonNumber::from_unsigned(2));
  ASSERT_EQ(object.size(), 1u);
  EXPECT_EQ(object.find("a")->as_u64(), 2u);
  // Lookup matches bytes exactly, so a key that differs only in case is absent.
  EXPECT_EQ(object.find("A"), nullptr);
}

// Small objects are searched member by member, larger ones by halving; short keys compare as
// words, long ones as texts. Each search must find every key and nothing else.
TEST(JsonObject, FindsEveryKeyAndNoOtherInSmallAndLargeObjects) {
  const std::vector<std::string> keys = {
      "", "a", "ab", "abcdefg", "abcdefgh", "b", "k\0"s, "longer key", "x", "y", "z", "\xc3\xa9"};
  // Each absent key is a prefix or an extension of a present one: "k" and "k\0\0" against "k\0",
  // and "\xc3" against "\xc3\xa9". A search must compare the full length, not stop at a shared
  // prefix or an embedded null.
  const std::vector<std::string> absent = {"A", "abc",    "abcdef", "abcdefghi",
                                           "k", "k\0\0"s, "longer", "\xc3"};
  for (std::size_t count :
       {std::size_t{1}, std::size_t{3}, std::size_t{8}, std::size_t{9}, keys.size()}) {
    JsonObject object;
    for (std::size_t i = 0; i < count; ++i)
      object.insert(keys[i], JsonNumber::from_unsigned(i));
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const JsonValue* found = object.find(keys[i]);
      // Keys from index count on were never inserted, so the same loop also checks that they are
      // reported as absent.
      if (i < count) {
        ASSERT_NE(found, nullptr) << count << " members, key " << i;
        EXPECT_EQ(found->as_u64(), i);
      } else {
        EXPECT_EQ(found, nullptr) << count << " members, key " << i;
      }
    }
    for (const std::string& key : absent)
      EXPECT_EQ(object.find(key), nullptr) << count << " members, key " << key;
  }
}

TEST(JsonObject, FromMembersSortsAndKeepsTheLastOfRepeatedKeys) {
  for (std::size_t count : {3u, 40u}) {
    std::vector<JsonMember> members;
    for (std::size_t i = 0; i < count; ++i) {
      // With count 3 the keys are "3", "2", "1", distinct and descending, so they need sorting.
      // With 40 they repeat: "5" comes at i = 0, 7, …, 35, so 35 must win.
      std::string key = std::to_string((count - i) % 7);
      members.push_back(JsonMember{JsonString(key), JsonNumber::from_unsigned(i)});
    }
    JsonObject object = JsonObject::from_members(members.data(), members.size());
    std::string previous;
    bool first = true;
    for (const JsonMember& member : object) {
      std::string key(member.key.view());
      if (!first) {
        // Strictly increasing keys show that no repeated key survives.
        EXPECT_LT(previous, key);
      }
      first = false;
      previous = key;
      // The last member with this key in text order wins.
      std::size_t last = 0;
      for (std::size_t i = 0; i < count; ++i) {
        if (std::to_string((count - i) % 7) == key) last = i;
      }
      EXPECT_EQ(member.value.as_u64(), last);
    }
  }
}

// Texts of up to seven bytes live inside the handle, longer ones in an allocation; ordering and
// equality must not depend on which.
TEST(JsonString, InlineAndAllocatedTextsOrderAndCompareAlike) {
  // The texts with embedded nulls must keep their full length. "abcdefg\xff" against "abcdefgh"
  // checks that a high byte sorts above a letter, just as std::string_view's comparison does
  // through char_traits.
  const std::string texts[] = {"",
                               std::string(1, '\0'),
                               std::string("a\0", 2),
                               "a",
                               "ab",
                               "abcdefg",
                               "abcdefgh",
                               "abcdefg\xff",
                               "b",
                               "\x7f",
                               "\xc3\xa9",
                               "\xff\xff\xff\xff\xff\xff\xff",
                               "zzzzzzzz"};
  for (const std::string& a : texts) {
    JsonString sa(a);
    EXPECT_EQ(sa.view(), a);
    JsonString copy = sa;
    JsonString moved = std::move(copy);
    EXPECT_EQ(moved.view(), a);
    // The moved-from handle is expected to be left empty.
    EXPECT_TRUE(copy.empty());
    for (const std::string& b : texts) {
      JsonString sb(b);
      EXPECT_EQ(JsonString::less(sa, sb), std::string_view(a) < std::string_view(b))
          << "'" << a << "' < '" << b << "'";
      EXPECT_EQ(sa == sb, a == b);
    }
  }
}

TEST(JsonNumber, OnlyTheUnsignedFormReadsAsAnUnsignedInteger) {
  EXPECT_EQ(JsonNumber::from_unsigned(1).as_u64(), 1u);
  EXPECT_EQ(JsonNumber::from_float(1.0).as_u64(), std::nullopt);
  EXPECT_EQ(JsonNumber::from_signed(-1).as_u64(), std::nullopt);
  // Zero given as a signed value reads as the unsigned form.
  EXPECT_TRUE(JsonNumber::from_signed(0).is_unsigned());
  // Equality follows the stored number, not its arithmetic value: +0.0 and -0.0 differ, and so do
  // 1 and 1.0.
  EXPECT_NE(JsonNumber::from_float(0.0), JsonNumber::from_float(-0.0));
  EXPECT_NE(JsonValue(JsonNumber::from_unsigned(1)), JsonValue(JsonNumber::from_float(1.0)));
}

TEST(JsonValue, CopyIsDeepAndMoveLeavesNull) {
  JsonArray inner;
  inner.push_back(JsonValue(std::string_view("\0x", 2)));
  inner.push_back(JsonValue(true));
  JsonObject object;
  object.insert("k", JsonValue(std::move(inner)));
  JsonValue original(std::move(object));
  JsonValue copy = original;
  EXPECT_EQ(copy, original);
  // Only the copy changes, so the copy shares no array with the original.
  copy.as_object().find("k")->as_array()[1] = JsonValue(false);
  EXPECT_NE(copy, original);
  // The original's string, with its embedded null, still has both bytes.
  EXPECT_EQ(original.as_object().find("k")->as_array()[0].as_string().size(), 2u);
  JsonValue moved = std::move(original);
  EXPECT_TRUE(original.is_null());
  EXPECT_TRUE(moved.is_object());
}

}  // namespace
}  // namespace json
