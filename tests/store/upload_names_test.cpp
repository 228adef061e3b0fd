// Names near what a folder can hold (255 bytes): every upload of such a name,
// chunked or whole, is stored the first time and again under a free name that
// fits, or refused at its first chunk with the reason.
#include <gtest/gtest.h>

#include <set>

#include "core/text_codec.h"
#include "http/url_codec.h"
#include "store/upload_fixture.h"

namespace tarnwell::store {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tarnwell::testing::Response;

// Both helpers send the same five bytes, "ababc" in the first test, so the two ways into the store
// can be held to the same result.
struct UploadNames : testing::UploadFixture {
  Response whole(const std::string& name, const std::string& data) {
    const std::string boundary = "----TarnwellNames";
    std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + name +
                       "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + data + "\r\n--" + boundary + "--\r\n";
    return server.post("/upload", body, {{"Content-Type", "multipart/form-data; boundary=" + boundary}});
  }
  // The file sent in three chunks; the reply of the last.
  Response chunked(const std::string& name, const std::string& id) {
    // The chunk request carries the name percent-encoded, while the form in `whole` carries its
    // raw bytes; a quote or line break in a name would break that form's header.
    std::string encoded = http::percent_encode(name);
    for (int i = 0; i < 2; ++i) {
      auto r = chunk(encoded, id, i, 3, "ab");
      // A refusal ends the upload here, so the caller sees the first failing reply and not that of
      // a later chunk.
      if (r.status != 200) return r;
    }
    return chunk(encoded, id, 2, 3, "c");
  }
};

// Gives exactly `bytes` bytes without cutting a character: whole units first, then 'x' for what is
// left. For 250 bytes of a three-byte unit that is 83 units (249 bytes) and one 'x'. `unit` must
// not be empty, or the loop would not end.
std::string stem_of(std::size_t bytes, const std::string& unit) {
  std::string stem;
  while (stem.size() + unit.size() <= bytes) stem += unit;
  return stem + std::string(bytes - stem.size(), 'x');
}

TEST_F(UploadNames, NamesUpToTheLimitAndBeyondAreStoredTwiceWithinIt) {
  struct Case {
    std::string what;
    std::string name;
  };
  const std::string e_acute = "\xC3\xA9";
  const std::string han = "\xE6\xBC\xA2";  // three bytes
  std::vector<Case> cases;
  // The 5 taken off below are the four bytes of ".bin" and the letter put in front later: 255
  // gives a stem of 250, and 250 + 4 + 1 = 255.
  for (std::size_t bytes : {254, 255, 256}) {
    // One letter first, so that each upload has a name of its own.
    cases.push_back({std::to_string(bytes) + " bytes ASCII", stem_of(bytes - 5, "a") + ".bin"});
    cases.push_back({std::to_string(bytes) + " bytes of 2-byte characters", stem_of(bytes - 5, e_acute) + ".bin"});
    cases.push_back({std::to_string(bytes) + " bytes of 3-byte characters", stem_of(bytes - 5, han) + ".bin"});
  }
  int round = 0;
  for (const auto& c : cases) {
    for (bool in_chunks : {true, false}) {
      SCOPED_TRACE(c.what + (in_chunks ? ", in chunks" : ", whole"));
      std::string name = std::string(1, static_cast<char>('A' + round++)) + c.name;
      std::set<std::string> stored;
      for (int time = 0; time < 2; ++time) {
        // The id differs each time, since a repeat under a joined id would get the first join's
        // reply and store nothing new.
        auto r = in_chunks ? chunked(name, "n" + std::to_string(round) + "t" + std::to_string(time))
                           : whole(name, "ababc");
        ASSERT_EQ(r.status, 200) << r.body;
        auto reply = json::parse(r.body);
        std::string taken = in_chunks ? reply.value("filename", "") : reply["files"][0].value("filename", "");
        EXPECT_LE(taken.size(), 255u);
        // A name cut inside a character is invalid UTF-8, which the replacement would change.
        EXPECT_EQ(core::utf8_replace_invalid(taken), taken) << "cut inside a character";
        EXPECT_TRUE(taken.ends_with(".bin")) << taken;
        // Only a first upload that fits must keep its name; the 256-byte names are shortened even
        // then.
        if (name.size() <= 255 && time == 0) EXPECT_EQ(taken, name);
        EXPECT_EQ(testing::read_file(shared / taken), "ababc");
        stored.insert(taken);
      }
      EXPECT_EQ(stored.size(), 2u) << "the second upload took a name of its own";
    }
  }
  EXPECT_EQ(staged_entries(), 0u);
}

TEST_F(UploadNames, AnExtensionThatLeavesNoRoomIsRefusedAtTheFirstChunk) {
  // At 252 bytes the name itself is under 255, but the extension with its dot takes 251 of them.
  const std::string name = "a." + std::string(250, 'x');
  auto r = chunk(name, "longext", 0, 3, "ab");
  EXPECT_EQ(r.status, 400) << r.body;
  EXPECT_NE(json::parse(r.body).value("error", "").find("File name too long"), std::string::npos) << r.body;
  EXPECT_FALSE(fs::exists(staging / "chunk_longext")) << "nothing staged for it";

  r = whole(name, "data");
  EXPECT_EQ(r.status, 400) << r.body;
  EXPECT_NE(json::parse(r.body).value("error", "").find("File name too long"), std::string::npos) << r.body;
  EXPECT_TRUE(shared_names().empty());
  EXPECT_EQ(staged_entries(), 0u);
}

}  // namespace
}  // namespace tarnwell::store
