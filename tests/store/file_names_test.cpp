/*
 * Feeds tables of inputs to the helpers that reduce a sent path to a plain name, number a name,
 * sort names by type and hide some from listings, and to those that print sizes and repair text.
 * No fixture or folder is involved; inputs and expected results stand side by side. The numbering
 * tests depend on name_problem: a name it accepts must yield numbered names within MAX_NAME_BYTES,
 * while one whose extension leaves too little room is refused with a message. The extension and
 * UTF-8 helpers are used there to check the shortened names.
 */
#include "store/file_names.h"

#include <gtest/gtest.h>

#include "core/text_codec.h"
#include "store/size_format.h"

namespace tarnwell::store {
namespace {

using namespace std::string_literals;

TEST(PlainFileName, ReducesOrRefuses) {
  struct Case {
    std::string sent;
    std::optional<std::string> plain;
  };
  // Both kinds of slash end a folder part, and what remains is refused when it is empty, "." or
  // "..": "a/.." leaves "..". The s suffix on the literal with a null byte keeps the whole string,
  // which would otherwise end at "evil".
  std::vector<Case> cases = {
      {"photo.jpg", "photo.jpg"},
      {"../../x.txt", "x.txt"},
      {"C:\\Users\\me\\doc.pdf", "doc.pdf"},
      {"/etc/passwd", "passwd"},
      {"dir/", std::nullopt},
      {"..", std::nullopt},
      {".", std::nullopt},
      {"a/..", std::nullopt},
      {"", std::nullopt},
      {"evil\0.txt"s, std::nullopt},
      {".profile", ".profile"},
  };
  for (const auto& c : cases) EXPECT_EQ(plain_file_name(c.sent), c.plain) << c.sent;
}

TEST(FreeName, NumbersBeforeTheLastExtension) {
  struct Case {
    std::string name;
    std::string first, second;
  };
  // A leading dot does not start an extension, so ".profile" takes its number at the end. A final
  // dot counts as one, so "trailing." becomes "trailing_1.".
  std::vector<Case> cases = {
      {"report.pdf", "report_1.pdf", "report_2.pdf"},
      {"archive.tar.gz", "archive.tar_1.gz", "archive.tar_2.gz"},
      {".profile", ".profile_1", ".profile_2"},
      {"README", "README_1", "README_2"},
      {"trailing.", "trailing_1.", "trailing_2."},
  };
  for (const auto& c : cases) {
    // Number 0 stands for the name as it is.
    EXPECT_EQ(numbered_name(c.name, 0), c.name);
    EXPECT_EQ(numbered_name(c.name, 1), c.first);
    EXPECT_EQ(numbered_name(c.name, 2), c.second);
  }
}

// Names near the 255-byte limit of a file name: the free name cuts the stem,
// never inside a UTF-8 character, and keeps the extension.
TEST(FreeName, FitsTheFolderLimitKeepingTheExtension) {
  const std::string e_acute = "\xC3\xA9";  // two bytes
  // The extension adds four bytes, so a stem of 250 gives a name of 254.
  auto ascii = [](std::size_t stem) { return std::string(stem, 'a') + ".txt"; };
  auto wide = [&](std::size_t chars) {
    std::string stem;
    for (std::size_t i = 0; i < chars; ++i) stem += e_acute;
    return stem + ".txt";
  };
  struct Case {
    std::string what;
    std::string name;
  };
  std::vector<Case> cases = {
      {"254 bytes", ascii(250)},
      {"255 bytes", ascii(251)},
      {"256 bytes", ascii(252)},
      {"254 bytes of 2-byte characters", wide(125)},
      {"255 bytes, a cut inside a character", "x" + wide(125)},
      {"256 bytes of 2-byte characters", wide(126)},
      {"no extension, 300 bytes", std::string(300, 'b')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(name_problem(c.name), std::nullopt);
    // The numbers differ in width, so the suffix takes from two bytes ("_1") to seven ("_123456")
    // away from the stem.
    for (std::uint64_t n : {0, 1, 12, 123456}) {
      // For example, 125 two-byte characters with number 1: "_1.txt" takes 6 of the 255 bytes and
      // leaves 249. 124 whole characters fit in 248, so the result has 254 bytes.
      std::string candidate = numbered_name(c.name, n);
      EXPECT_LE(candidate.size(), MAX_NAME_BYTES) << n;
      // Valid text passes through the repair unchanged, so a difference means that half a
      // character was left.
      EXPECT_EQ(core::utf8_replace_invalid(candidate), candidate) << "cut inside a character: " << n;
      EXPECT_EQ(extension_of(candidate), extension_of(c.name)) << n;
      std::string suffix = n ? "_" + std::to_string(n) + std::string(extension_of(c.name)) : "";
      EXPECT_TRUE(candidate.ends_with(suffix)) << candidate;
      if (c.name.size() <= MAX_NAME_BYTES && n == 0) EXPECT_EQ(candidate, c.name);
      // Only as much is cut as the limit asks, less at most one character.
      if (c.name.size() + suffix.size() - std::string(extension_of(c.name)).size() > MAX_NAME_BYTES)
        EXPECT_GE(candidate.size(), MAX_NAME_BYTES - 1) << candidate;
    }
    // The cut must spare the number, or counting upwards would give the same name again and again.
    EXPECT_NE(numbered_name(c.name, 1), numbered_name(c.name, 2));
  }
}

TEST(FreeName, AnExtensionThatLeavesNoRoomIsAProblem) {
  // With its dot this extension has 230 bytes and leaves 25 of 255. That is exactly room for a
  // four-byte character, an underscore and the 20 digits of the largest 64-bit number. One byte
  // more, as in the list below, is refused.
  EXPECT_EQ(name_problem("a." + std::string(229, 'x')), std::nullopt);
  EXPECT_LE(numbered_name("\xF0\x9F\x98\x80" + std::string(30, 'b') + "." + std::string(229, 'x'), 123).size(),
            MAX_NAME_BYTES);
  for (const std::string& name : {"a." + std::string(230, 'x'), "a." + std::string(253, 'x'),
                                  "." + std::string(300, 'x') + ".y" + std::string(250, 'z')}) {
    auto problem = name_problem(name);
    ASSERT_TRUE(problem) << name.size();
    EXPECT_NE(problem->find("File name too long"), std::string::npos) << *problem;
  }
}

TEST(FileType, ByLastExtensionInLowerCase) {
  struct Case {
    const char* name;
    const char* type;
  };
  for (auto c : std::vector<Case>{{"report.PDF", "document"}, {"photo.JPEG", "image"}, {"archive.tar.gz", "other"},
                                  {"clip.webm", "video"},     {"song.ogg", "audio"},    {"setup.MSI", "application"},
                                  {"disk.iso", "disk"},       {"x.7z", "archive"},      {"noext", "other"},
                                  {".txt", "other"}})
    EXPECT_EQ(file_type(c.name), c.type) << c.name;
}

TEST(ListedName, HidesDotFilesAndLowerCaseTmp) {
  EXPECT_TRUE(is_listed_name("a.txt"));
  EXPECT_TRUE(is_listed_name("C.TMP"));
  EXPECT_FALSE(is_listed_name("c.tmp"));
  EXPECT_FALSE(is_listed_name(".hidden"));
  EXPECT_FALSE(is_listed_name(".temp"));
}

TEST(SizeFormat, TwoDecimalsAndOneDecimal) {
  struct Case {
    std::uint64_t bytes;
    const char* two;
    const char* one;
  };
  std::vector<Case> cases = {
      {0, "0.00 B", "0.0 B"},
      {500, "500.00 B", "500.0 B"},
      {1536, "1.50 KB", "1.5 KB"},
      {20971520, "20.00 MB", "20.0 MB"},
      {53687091200ULL, "50.00 GB", "50.0 GB"},
      {1024ULL * 1024 * 1024 * 1024, "1.00 TB", "1.0 TB"},
      {1024ULL * 1024 * 1024 * 1024 * 1024 * 3, "3.00 PB", "3.0 PB"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_size(c.bytes), c.two);
    EXPECT_EQ(human_size(c.bytes), c.one);
  }
}

TEST(TextCodec, ReplacesInvalidUtf8AndNormalisesLineEnds) {
  struct Case {
    std::string in, out;
  };
  const std::string R = "\xEF\xBF\xBD";
  // Some literals are split because a hex escape swallows every hex digit after it, and "a" is
  // one.
  std::vector<Case> cases = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xFF" "a", R + "a"},
      {"\xC3" "a", R + "a"},             // cut short
      {"\xE2\x82" "a", R + "a"},         // one replacement for the started sequence
      {"\xED\xA0\x80", R + R + R},       // surrogates are not UTF-8
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"end\xE2", "end" + R},
  };
  for (const auto& c : cases) EXPECT_EQ(core::utf8_replace_invalid(c.in), c.out);
  // A carriage return followed by a line feed counts as one line end, and a lone carriage return
  // as one too.
  EXPECT_EQ(core::normalize_newlines("a\r\nb\rc\n\r\n"), "a\nb\nc\n\n");
}

TEST(TextCodec, TrimsUnicodeSpaceAndCountsCharacters) {
  EXPECT_EQ(core::trim_text("\xE3\x80\x80 hi \xC2\xA0\n"), "hi");
  EXPECT_EQ(core::trim_text(" \t "), "");
  // Five bytes, but four characters.
  EXPECT_EQ(core::utf8_length("caf\xC3\xA9"), 4u);
  EXPECT_EQ(core::utf8_prefix("\xC3\xA9\xC3\xA9\xC3\xA9", 2), "\xC3\xA9\xC3\xA9");
}

}  // namespace
}  // namespace tarnwell::store
