/*
 * Checks the server's TLS certificate from its making to its reuse. make_certificate builds one in
 * memory and read_certificate takes it apart again; load_or_make_certificate keeps one in a folder
 * and replaces it when it no longer fits, under a lock shared with other programs;
 * load_certificate_files reads a user's own pair. Fingerprints tell whether two calls gave the
 * same certificate, and made_anew whether the call made it. Time is passed in as an argument, so
 * expiry is tested without waiting.
 */
#include "http/tls_certificate.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <thread>

#include "core/atomic_file.h"
#include "core/file_lock.h"
#include "support/test_env.h"

namespace tarnwell::http {
namespace {

namespace fs = std::filesystem;

const CertificateSubject SUBJECT{"deskbox", {"192.168.1.23", "fd00::23"}};
constexpr std::time_t DAY = 86400;

bool has(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

unsigned mode_of(const fs::path& p) {
  // Zeroed first, so a file that cannot be examined gives mode 0 and fails the comparison with
  // 0700 or 0600.
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(TlsCertificate, NamesTheMachineAndServesOnlyAsAServer) {
  std::time_t now = std::time(nullptr);
  TlsIdentity id = make_certificate(SUBJECT, now);
  CertificateFacts facts = read_certificate(id.cert_pem);
  EXPECT_EQ(facts.common_name, "TarnWell on deskbox");
  for (const char* ip : {"192.168.1.23", "fd00::23", "127.0.0.1", "::1"})
    EXPECT_TRUE(has(facts.ip_addresses, ip)) << ip;
  for (const char* dns : {"localhost", "deskbox", "deskbox.local"}) EXPECT_TRUE(has(facts.dns_names, dns)) << dns;
  // The exact counts show that nothing else is named: the subject's two addresses plus the two
  // loopback ones, and three DNS names.
  EXPECT_EQ(facts.ip_addresses.size(), 4u);
  EXPECT_EQ(facts.dns_names.size(), 3u);
  EXPECT_FALSE(facts.is_ca);
  EXPECT_EQ(facts.not_after - facts.not_before, CERTIFICATE_DAYS * DAY);
  EXPECT_GE(facts.serial_bits, 120);
  EXPECT_EQ(facts.fingerprint, id.fingerprint);
  EXPECT_EQ(id.fingerprint.size(), 32u * 3 - 1);  // "AA:BB:..." for 32 bytes
  EXPECT_NE(make_certificate(SUBJECT, now).fingerprint, id.fingerprint) << "every certificate is new";
}

// In a written list of alternative names the comma would end one entry and "DNS:" begin the next.
// The whole host name must come back as a single entry.
TEST(TlsCertificate, AHostNameCannotAddANameOfItsOwn) {
  CertificateFacts facts = read_certificate(make_certificate({"box,DNS:evil.example", {}}).cert_pem);
  EXPECT_TRUE(has(facts.dns_names, "box,DNS:evil.example"));
  EXPECT_FALSE(has(facts.dns_names, "evil.example"));
}

// Each case starts three times in a fresh folder. The first start makes the certificate, the
// second keeps or replaces it, and the third, with the same subject and time as the second, must
// keep what it finds. Otherwise a replacement that still did not fit would be made again at every
// start.
TEST(TlsCertificate, IsKeptWhileItFitsAndMadeAnewWhenItDoesNot) {
  struct Case {
    const char* name;
    std::time_t later;           // seconds after the first start
    CertificateSubject subject;  // at the second start
    bool spoil_key;              // a key of another certificate beside it
    bool made_anew;
  };
  const std::time_t now = std::time(nullptr);
  const Case cases[] = {
      {"restart", 0, SUBJECT, false, false},
      {"a year later", 365 * DAY, SUBJECT, false, false},
      {"expiring within 30 days", (CERTIFICATE_DAYS - 29) * DAY, SUBJECT, false, true},
      {"expired", (CERTIFICATE_DAYS + 1) * DAY, SUBJECT, false, true},
      {"a new LAN address", 0, {"deskbox", {"192.168.1.23", "10.0.0.9"}}, false, true},
      {"an address gone", 0, {"deskbox", {"192.168.1.23"}}, false, false},
      {"key does not match", 0, SUBJECT, true, true},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    fs::path tls = dir.path() / "tls";
    TlsIdentity first = load_or_make_certificate(tls, SUBJECT, now);
    EXPECT_TRUE(first.made_anew) << c.name;
    EXPECT_EQ(mode_of(tls), 0700u) << c.name;
    EXPECT_EQ(mode_of(tls / "key.pem"), 0600u) << c.name;
    // The key put here is a sound one from another certificate, so only comparing the pair can
    // reveal the mismatch. An empty string from write_file_atomically means success.
    if (c.spoil_key)
      ASSERT_EQ(core::write_file_atomically(tls / "key.pem", make_certificate(SUBJECT).key_pem, 0600), "");
    TlsIdentity second = load_or_make_certificate(tls, c.subject, now + c.later);
    EXPECT_EQ(second.made_anew, c.made_anew) << c.name;
    EXPECT_EQ(second.fingerprint == first.fingerprint, !c.made_anew) << c.name;
    TlsIdentity third = load_or_make_certificate(tls, c.subject, now + c.later);
    EXPECT_FALSE(third.made_anew) << c.name << ": the new one is kept";
    EXPECT_EQ(third.fingerprint, second.fingerprint) << c.name;
  }
}

TEST(TlsCertificate, MissingOrDamagedFilesAreMadeAnew) {
  for (const char* damage : {"missing cert", "missing key", "garbage cert"}) {
    testing::TempDir dir;
    fs::path tls = dir.path() / "tls";
    TlsIdentity first = load_or_make_certificate(tls, SUBJECT);
    // Copied into a string so that == compares the text and not the pointers.
    std::string what = damage;
    if (what == "missing cert") fs::remove(tls / "cert.pem");
    if (what == "missing key") fs::remove(tls / "key.pem");
    if (what == "garbage cert") std::ofstream(tls / "cert.pem") << "not a certificate";
    TlsIdentity second = load_or_make_certificate(tls, SUBJECT);
    EXPECT_TRUE(second.made_anew) << damage;
    // A further start keeps the replacement, so both files were written back as a matching pair.
    EXPECT_FALSE(load_or_make_certificate(tls, SUBJECT).made_anew) << damage;
  }
}

// Another program holding the folder's lock is making the certificate: this
// one waits for it and then uses the one it wrote, rather than its own.
TEST(TlsCertificate, WaitsForTheProgramMakingItAndUsesItsCertificate) {
  testing::TempDir dir;
  const fs::path tls = dir.path() / "tls";
  fs::create_directories(tls);
  const TlsIdentity theirs = make_certificate(SUBJECT);
  // Declared outside the block that holds the lock. If an assertion in there returns early, the
  // lock is released first, and only then does the future's destructor wait for the thread; the
  // other way round it could wait forever.
  std::future<TlsIdentity> ours;
  {
    core::FileLock other_program(tls / LOCK_FILE);
    ASSERT_TRUE(other_program.held());
    ours = std::async(std::launch::async, [&] { return load_or_make_certificate(tls, SUBJECT); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let it reach the lock
    ASSERT_EQ(core::write_file_atomically(tls / "key.pem", theirs.key_pem, 0600), "");
    ASSERT_EQ(core::write_file_atomically(tls / "cert.pem", theirs.cert_pem, 0644), "");
  }
  // The lock was released at the end of the block above; asking for the result while still holding
  // it would hang.
  const TlsIdentity got = ours.get();
  EXPECT_FALSE(got.made_anew);
  EXPECT_EQ(got.fingerprint, theirs.fingerprint);
  std::string kept;
  ASSERT_TRUE(core::read_whole_file(tls / "cert.pem", kept));
  EXPECT_EQ(kept, theirs.cert_pem);
}

TEST(TlsCertificate, AUsersOwnFilesAreReadAsTheyAreOrRefusedWithTheReason) {
  testing::TempDir dir;
  TlsIdentity own = make_certificate(SUBJECT);
  TlsIdentity other = make_certificate(SUBJECT);
  fs::path cert = dir.path() / "mine.crt", key = dir.path() / "mine.key", wrong = dir.path() / "other.key";
  std::ofstream(cert) << own.cert_pem;
  std::ofstream(key) << own.key_pem;
  std::ofstream(wrong) << other.key_pem;

  TlsIdentity loaded = load_certificate_files(cert, key);
  EXPECT_EQ(loaded.fingerprint, own.fingerprint);
  EXPECT_FALSE(loaded.made_anew);

  struct Case {
    fs::path cert, key;
    const char* reason;
  };
  // Each pair has one fault: a key of another certificate, a file that is absent on either side,
  // and a key file given as the certificate.
  const Case refused[] = {
      {cert, wrong, "does not belong to the certificate"},
      {cert, dir.path() / "absent.key", "cannot read"},
      {dir.path() / "absent.crt", key, "cannot read"},
      {key, key, "the certificate is not PEM"},
  };
  for (const auto& c : refused) {
    // Only TlsError is caught, so a refusal by any other exception fails the test too.
    try {
      load_certificate_files(c.cert, c.key);
      ADD_FAILURE() << c.cert << " " << c.key << " was accepted";
    } catch (const TlsError& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
  }
  // Read again after all the refusals, since a failed load is where a replacement might be written
  // over the user's file.
  std::string after;
  ASSERT_TRUE(core::read_whole_file(cert, after));
  EXPECT_EQ(after, own.cert_pem) << "a user's files are never written";
}

}  // namespace
}  // namespace tarnwell::http
