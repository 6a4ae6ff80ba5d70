// The updater against a loopback HTTPS release server, with archives signed
// by the minisign tool and a CA of the test's own.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "shell/updater/minisign.h"
#include "shell/updater/semver.h"
#include "shell/updater/updater.h"

namespace velmorant::updater {
namespace {
namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void spit(const fs::path& p, const std::string& s) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << s;
}

// ASSERT_EQ returns from the function it stands in, so a failing command is recorded here with its
// text while the caller goes on to its next step. Output is thrown away; only the exit status
// counts.
void sh(const std::string& command) {
  int rc = std::system((command + " >/dev/null 2>&1").c_str());
  ASSERT_EQ(rc, 0) << command;
}

std::string run_output(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[256];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// Encodes through a temporary file named after the process id, because the base64 tool is given a
// path. -w0 keeps the result on one line, which lets manifest() place it inside a JSON string
// without escaping.
std::string base64(const std::string& text) {
  fs::path tmp = fs::temp_directory_path() / ("b64-" + std::to_string(getpid()));
  spit(tmp, text);
  std::string out = run_output("base64 -w0 " + tmp.string());
  fs::remove(tmp);
  return out;
}

// The release server process, fed through its standard input so it ends with us.
struct Server {
  // -1 means no server is running; stop() relies on it.
  pid_t pid = -1;
  // Write end of the child's standard input. Nothing is written to it: it is held open, and the
  // kernel closes it however this process ends, which gives the child end of file.
  int stdin_fd = -1;
  int port = 0;

  // Returns once the script has printed "PORT n", so url() has a real port from then on. The
  // script picks the port and this side learns it through the output pipe.
  void start(const fs::path& script, const fs::path& root, const fs::path& cert, const fs::path& key) {
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    pid = fork();
    if (pid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      // Without this the child would hold the write end of its own standard input and would not
      // see end of file when the test process goes away.
      close(in[1]);
      close(out[0]);
      execlp("python3", "python3", script.c_str(), root.c_str(), cert.c_str(), key.c_str(), nullptr);
      // Reached only when python3 cannot be run. _exit skips the exit handlers and the buffered
      // output copied from the test process by fork.
      _exit(127);
    }
    close(in[0]);
    // With the parent's copy of the write end closed, a child that dies early makes the fscanf
    // below hit end of file and fail the assertion instead of waiting forever.
    close(out[1]);
    stdin_fd = in[1];
    FILE* f = fdopen(out[0], "r");
    ASSERT_EQ(std::fscanf(f, "PORT %d", &port), 1);
    std::fclose(f);
  }
  void stop() {
    // Also keeps kill() from getting -1, which would signal every process the user may signal.
    // Since pid is reset below, a second call does nothing.
    if (pid <= 0) return;
    close(stdin_fd);
    kill(pid, SIGTERM);
    // Reaps the child, so no zombie stays behind and the served folder can be removed afterwards.
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
};

class UpdaterTest : public ::testing::Test {
 protected:
  // Built once for the suite and shared by its tests; what differs per test is app_, the folder of
  // the installed program.
  static inline fs::path dir_;
  static inline Server server_;
  static inline std::string pubkey_b64_, wrong_pubkey_b64_;

  // The order matters: the CA must exist before it signs the server certificate, the keys before
  // any signature, and each archive before it is signed. The server starts last, but manifests are
  // still added to www while it runs.
  static void SetUpTestSuite() {
    // mkdtemp writes the final name into this array, so it has to be a writable copy and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/updater-test-XXXXXX";
    dir_ = mkdtemp(tmpl);
    fs::path d = dir_;
    fs::create_directories(d / "www");
    std::string cd = "cd " + d.string() + " && ";
    sh(cd + "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=TestCA");
    sh(cd + "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=127.0.0.1");
    // "localhost" names the same server under another host name (redirect tests).
    spit(d / "ext.cnf", "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    sh(cd + "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
            "-extfile ext.cnf");
    // -W creates the key without a password, so the signing commands below run without a prompt.
    sh(cd + "minisign -G -W -p key.pub -s key.sec");
    sh(cd + "minisign -G -W -p wrong.pub -s wrong.sec");
    pubkey_b64_ = base64(slurp(d / "key.pub"));
    wrong_pubkey_b64_ = base64(slurp(d / "wrong.pub"));

    fs::create_directories(d / "pkg");
    // The packaged program is a script that prints its version, so running the installed file
    // tells which release is in place.
    spit(d / "pkg/velmorant", "#!/bin/sh\necho 1.0.115\n");
    // The mode is set before packing because tar records it; -C pkg stores the entry as plain
    // "velmorant", without a folder.
    sh(cd + "chmod 755 pkg/velmorant && tar -C pkg -czf www/release.tar.gz velmorant");
    sh(cd + "minisign -S -s key.sec -m www/release.tar.gz -x good.minisig -t 'velmorant 1.0.115'");
    // -l signs the archive's bytes directly instead of their hash; both forms have to be accepted.
    sh(cd + "minisign -S -l -s key.sec -m www/release.tar.gz -x legacy.minisig -t 'velmorant 1.0.115'");
    sh(cd + "minisign -S -s wrong.sec -m www/release.tar.gz -x wrong.minisig -t 'velmorant 1.0.115'");
    // Signed by the right key for other versions than the one offered.
    sh(cd + "minisign -S -s key.sec -m www/release.tar.gz -x old.minisig -t 'velmorant 1.0.100'");
    // Without -t minisign writes its default trusted comment, which names no release version.
    sh(cd + "minisign -S -s key.sec -m www/release.tar.gz -x plain.minisig");
    // Crafted archives, each signed as a proper 1.0.115 release.
    fs::create_directories(d / "outside");
    spit(d / "outside/victim", "precious\n");
    // A narrow mode makes a permission change through a link visible, even when the content stays
    // the same.
    fs::permissions(d / "outside/victim", fs::perms(0600));
    sh("python3 " + (fs::path(VELMORANT_TEST_SOURCE_DIR) / "make_archives.py").string() + " " + (d / "www").string() +
       " " + (d / "outside/victim").string() + " " + (d / "outside").string());
    // Each name serves for both the archive and its signature, so make_archives.py has to write a
    // NAME.tar.gz for every entry of kCrafted.
    for (const char* name : kCrafted)
      sh(cd + "minisign -S -s key.sec -m www/" + name + ".tar.gz -x " + name + ".minisig -t 'velmorant 1.0.115'");
    // Same signature, different bytes.
    spit(d / "www/changed.tar.gz", slurp(d / "www/release.tar.gz") + "x");
    server_.start(fs::path(VELMORANT_TEST_SOURCE_DIR) / "release_server.py", d / "www", d / "server.pem",
                  d / "server.key");
  }
  static void TearDownTestSuite() {
    server_.stop();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Gives the test a fresh folder holding only the old program. Tests that install in a loop call
  // it again, and app_ then points to the newest folder.
  void SetUp() override {
    app_ = dir_ / ("app-" + std::to_string(counter_++));
    fs::create_directories(app_);
    spit(app_ / "velmorant", kOldProgram);
    fs::permissions(app_ / "velmorant", fs::perms(0755));
  }

  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(server_.port) + path; }
  std::string sig(const std::string& name) const { return base64(slurp(dir_ / name)); }

  // Publishes a manifest under a name of its own and answers its address.
  std::string publish(const std::string& body) {
    std::string name = "manifest-" + std::to_string(counter_++) + ".json";
    spit(dir_ / "www" / name, body);
    return url("/" + name);
  }
  // Texts are pasted in without JSON escaping, so arguments must hold no quotes, backslashes or
  // line breaks.
  std::string manifest(const std::string& version, const std::string& archive_url, const std::string& signature) {
    return R"({"version":")" + version + R"(","notes":"Faster commits","pub_date":"2026-12-01T00:00:00Z",)" +
           R"("platforms":{"linux-x86_64":{"url":")" + archive_url + R"(","signature":")" + signature + "\"}}}";
  }

  UpdaterSettings settings(const std::string& endpoint) const {
    UpdaterSettings s;
    s.endpoint = endpoint;
    s.public_key = pubkey_b64_;
    // Matches what kOldProgram prints; 1.0.115 is therefore the next release in these tests.
    s.current_version = "1.0.114";
    s.installed_program = app_ / "velmorant";
    s.manifest_http.ca_file = s.archive_http.ca_file = (dir_ / "ca.pem").string();
    // Short limits keep the cases under /hang/ to a few seconds each.
    s.manifest_http.total_timeout_s = s.archive_http.total_timeout_s = 3;
    s.manifest_http.stall_timeout_s = s.archive_http.stall_timeout_s = 2;
    return s;
  }

  void expect_unchanged() const {
    EXPECT_EQ(slurp(app_ / "velmorant"), kOldProgram);
    // Counts the folder's entries: exactly one means that no download, unpack folder or backup was
    // left beside the program.
    EXPECT_EQ(std::distance(fs::directory_iterator(app_), fs::directory_iterator()), 1) << "left-over files";
  }

  static constexpr const char* kCrafted[] = {"hardlink-absolute", "hardlink-climbing", "symlink-outside",
                                             "through-symlink", "absolute-name", "hardlink-inside"};
  static constexpr const char* kOldProgram = "#!/bin/sh\necho 1.0.114\n";
  // Shared by app folders and manifest names, so neither is reused within a run of the suite.
  static inline int counter_ = 0;
  fs::path app_;
};

// Orders are compared exactly as -1, 0 or 1. Numeric identifiers compare as numbers (beta.2 before
// beta.11) and rank below textual ones (alpha.1 before alpha.beta), a pre-release comes before its
// release, and build data does not count.
TEST(SemVer, OrdersReleasesAndPreReleases) {
  struct Case {
    const char *a, *b;
    int order;
  } cases[] = {
      {"1.0.114", "1.0.114", 0},      {"1.0.115", "1.0.114", 1},          {"1.1.0", "1.0.999", 1},
      {"2.0.0", "1.99.99", 1},        {"1.0.115-beta.1", "1.0.114", 1},   {"1.0.114-rc.1", "1.0.114", -1},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1}, {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
      {"1.0.0-beta.2", "1.0.0-beta.11", -1}, {"1.0.0-rc.1", "1.0.0-beta.11", 1}, {"v1.0.0+build.5", "1.0.0", 0},
  };
  for (const auto& c : cases) {
    auto a = parse_semver(c.a), b = parse_semver(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    EXPECT_EQ(compare(*a, *b), c.order) << c.a << " vs " << c.b;
  }
  for (const char* bad : {"", "1.0", "1.0.0.0", "01.0.0", "1.0.x", "1.0.0-", "1.0.0-01"})
    EXPECT_FALSE(parse_semver(bad)) << bad;
}

TEST_F(UpdaterTest, EqualOrOlderVersionsAreNotOffered) {
  for (const char* version : {"1.0.114", "1.0.113", "0.9.0", "1.0.114-rc.2"}) {
    bool asked = false;
    // The callback notes the call and also accepts, so a wrongly made offer would go on to install
    // and show up in expect_unchanged() too.
    auto report = check_for_update(settings(publish(manifest(version, url("/release.tar.gz"), sig("good.minisig")))),
                                   [&](const UpdateOffer&) { return asked = true; });
    EXPECT_EQ(report.outcome, Outcome::UpToDate) << version;
    EXPECT_FALSE(asked) << version;
  }
  expect_unchanged();
}

TEST_F(UpdaterTest, NewerReleaseIsOfferedAndCanBeDeclined) {
  UpdateOffer seen;
  auto report = check_for_update(settings(publish(manifest("1.0.115", url("/release.tar.gz"), sig("good.minisig")))),
                                 [&](const UpdateOffer& offer) {
                                   seen = offer;
                                   return false;
                                 });
  EXPECT_EQ(report.outcome, Outcome::Declined);
  EXPECT_EQ(seen.version, "1.0.115");
  EXPECT_EQ(seen.notes, "Faster commits");
  expect_unchanged();
}

TEST_F(UpdaterTest, GoodSignatureInstallsAndTheNewVersionStarts) {
  for (const char* signature : {"good.minisig", "legacy.minisig"}) {
    // The first pass replaces the program, so each signature form starts from a new folder with
    // the old one.
    SetUp();
    auto report = check_for_update(settings(publish(manifest("1.0.115", url("/release.tar.gz"), sig(signature)))),
                                   [](const UpdateOffer&) { return true; });
    ASSERT_EQ(report.outcome, Outcome::Installed) << signature << ": " << report.detail;
    // Running the file checks the content and the executable bit together.
    EXPECT_EQ(run_output((app_ / "velmorant").string()), "1.0.115\n") << signature;
    EXPECT_EQ(std::distance(fs::directory_iterator(app_), fs::directory_iterator()), 1);
  }
}

TEST_F(UpdaterTest, EveryFailureLeavesTheProgramAsItWas) {
  std::string trusted_changed = slurp(dir_ / "good.minisig");
  // Both texts are 17 characters long, so only the trusted comment's wording changes and the
  // signature lines stay as they were.
  trusted_changed.replace(trusted_changed.find("velmorant 1.0.115"), 17, "velmorant 9.9.999");
  struct Case {
    const char* what;
    std::string endpoint;
    std::string key;
  } cases[] = {
      {"changed archive", publish(manifest("1.0.115", url("/changed.tar.gz"), sig("good.minisig"))), pubkey_b64_},
      {"changed trusted comment", publish(manifest("1.0.115", url("/release.tar.gz"), base64(trusted_changed))),
       pubkey_b64_},
      {"signed with another key", publish(manifest("1.0.115", url("/release.tar.gz"), sig("wrong.minisig"))),
       pubkey_b64_},
      {"checked with another key", publish(manifest("1.0.115", url("/release.tar.gz"), sig("good.minisig"))),
       wrong_pubkey_b64_},
      {"truncated download", publish(manifest("1.0.115", url("/truncated/release.tar.gz"), sig("good.minisig"))),
       pubkey_b64_},
      {"manifest not JSON", publish("<html>release notes</html>"), pubkey_b64_},
      {"archive over plain http",
       publish(manifest("1.0.115", "http://127.0.0.1:1/release.tar.gz", sig("good.minisig"))), pubkey_b64_},
      {"server never answers", url("/hang/manifest.json"), pubkey_b64_},
      {"archive never arrives", publish(manifest("1.0.115", url("/hang/release.tar.gz"), sig("good.minisig"))),
       pubkey_b64_},
  };
  // All passes share one app folder, since none may alter it; checking after each pass ties a
  // change to its case.
  for (const auto& c : cases) {
    UpdaterSettings s = settings(c.endpoint);
    s.public_key = c.key;
    // The user agrees each time, so a refusal has to come from the updater.
    auto report = check_for_update(s, [](const UpdateOffer&) { return true; });
    EXPECT_EQ(report.outcome, Outcome::Failed) << c.what;
    EXPECT_FALSE(report.detail.empty()) << c.what;
    expect_unchanged();
  }
}

// Archives whose entries or links reach outside the unpack folder install
// nothing and touch nothing outside it.
TEST_F(UpdaterTest, ArchiveEntriesNeverReachOutsideTheUnpackFolder) {
  // These archives carry valid signatures for the offered version, so the refusal has to come from
  // how their entries are handled.
  for (const char* name : {"hardlink-absolute", "hardlink-climbing", "symlink-outside", "through-symlink",
                           "absolute-name"}) {
    SetUp();
    std::string archive = std::string("/") + name + ".tar.gz";
    auto report = check_for_update(settings(publish(manifest("1.0.115", url(archive), sig(std::string(name) +
                                                                                          ".minisig")))),
                                   [](const UpdateOffer&) { return true; });
    EXPECT_EQ(report.outcome, Outcome::Failed) << name << ": " << report.detail;
    expect_unchanged();
    EXPECT_EQ(slurp(dir_ / "outside/victim"), "precious\n") << name;
    EXPECT_EQ(fs::status(dir_ / "outside/victim").permissions() & fs::perms::all, fs::perms(0600)) << name;
    // Would exist if an entry had been written through a link to the outside folder.
    EXPECT_FALSE(fs::exists(dir_ / "outside/velmorant")) << name;
  }
}

// The counterpart of the test above: a link that stays within the archive must still work.
TEST_F(UpdaterTest, HardLinkInsideTheArchiveInstalls) {
  auto report = check_for_update(
      settings(publish(manifest("1.0.115", url("/hardlink-inside.tar.gz"), sig("hardlink-inside.minisig")))),
      [](const UpdateOffer&) { return true; });
  ASSERT_EQ(report.outcome, Outcome::Installed) << report.detail;
  EXPECT_EQ(run_output((app_ / "velmorant").string()), "1.0.115\n");
}

// The signed trusted comment names the version; an archive signed for one
// version is never installed as another (an old release offered as new).
TEST_F(UpdaterTest, SignatureMustNameTheOfferedVersion) {
  // Each signature is valid for the archive's bytes, but the comment names 1.0.100, 1.0.115 or no
  // version at all. Looking for "signed for" in the detail makes sure that the version check
  // refused, not another step.
  struct Case {
    const char* offered;
    const char* signature;
  } cases[] = {{"9.9.9", "old.minisig"}, {"1.0.116", "good.minisig"}, {"1.0.115", "plain.minisig"}};
  for (const auto& c : cases) {
    auto report = check_for_update(settings(publish(manifest(c.offered, url("/release.tar.gz"), sig(c.signature)))),
                                   [](const UpdateOffer&) { return true; });
    EXPECT_EQ(report.outcome, Outcome::Failed) << c.offered << " " << c.signature;
    EXPECT_NE(report.detail.find("signed for"), std::string::npos) << report.detail;
    expect_unchanged();
  }
}

TEST_F(UpdaterTest, RedirectsStayOnHttpsOnTheSameHost) {
  struct Case {
    const char* manifest_prefix;
    const char* archive_prefix;
    bool installs;
  } cases[] = {
      {"/redirect/", "/redirect/", true},
      {"/redirect-elsewhere/", "/", false},
      {"/", "/redirect-elsewhere/", false},
      {"/redirect-http/", "/", false},
      {"/", "/redirect-http/", false},
  };
  for (const auto& c : cases) {
    SetUp();
    std::string body = manifest("1.0.115", url(std::string(c.archive_prefix) + "release.tar.gz"), sig("good.minisig"));
    // Named here rather than by publish(), because the address needs the redirect prefix before
    // the file name.
    std::string name = "redirected-" + std::to_string(counter_++) + ".json";
    spit(dir_ / "www" / name, body);
    auto report = check_for_update(settings(url(std::string(c.manifest_prefix) + name)),
                                   [](const UpdateOffer&) { return true; });
    EXPECT_EQ(report.outcome, c.installs ? Outcome::Installed : Outcome::Failed)
        << c.manifest_prefix << " " << c.archive_prefix << ": " << report.detail;
    if (!c.installs) expect_unchanged();
  }
}

TEST_F(UpdaterTest, NoKeyTurnsTheUpdaterOff) {
  // Contacting this address would end in a timeout and Failed, so Disabled shows that the missing
  // key is noticed first.
  UpdaterSettings s = settings(url("/hang/manifest.json"));
  s.public_key.clear();
  EXPECT_EQ(check_for_update(s, [](const UpdateOffer&) { return true; }).outcome, Outcome::Disabled);
  expect_unchanged();
}

TEST_F(UpdaterTest, UntrustedCertificateIsRefused) {
  UpdaterSettings s = settings(publish(manifest("1.0.115", url("/release.tar.gz"), sig("good.minisig"))));
  // The archive settings keep the test CA, so the failure comes from fetching the manifest.
  s.manifest_http.ca_file.clear();  // only the system's CAs: the test CA is unknown there
  EXPECT_EQ(check_for_update(s, [](const UpdateOffer&) { return true; }).outcome, Outcome::Failed);
  expect_unchanged();
}

}  // namespace
}  // namespace velmorant::updater
