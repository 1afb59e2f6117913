// Hostile settings files, parameters and schema names, through the real program: the job never
// crashes, always exits with 0, and either does its night's work or logs why it could not,
// touching nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <random>
#include <set>

#include "run/ground/BfCipher.h"
#include "tests/hardening/harness.h"
#include "tests/support/testdb.h"

namespace {

using hard::Night;
using hard::Result;

const std::vector<std::string> kBooked{"1|KRF"};  // P1's follow-up on the accounting day

std::string Replace(std::string s, const std::string& from, const std::string& to) {
  for (std::size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size())
    s.replace(pos, from.size(), to);
  return s;
}

std::string Junk(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

struct SettingsCase {
  std::string name;
  std::function<std::string(const std::string& good)> make;
  bool connects;  // the job finds its database and does the night's work
};

std::vector<SettingsCase> SettingsCases() {
  const std::string mib(1 << 20, 'x');
  return {
      {"megabyte_header_line",
       [mib](const std::string& g) { return ";PARVEK;" + mib + g.substr(8); }, true},
      {"megabyte_record_before_the_real_ones",
       [](const std::string& g) {
         return ";JUNK;\n7;JUNK;" + std::string(1 << 20, 'A') + "\n" + g;
       },
       true},
      {"megabyte_net8_value_first",
       [](const std::string& g) {
         return ";PARVEK;\n9;NET8;" + std::string(1 << 20, 'F') + "\n" + g;
       },
       false},
      {"nul_bytes_in_header_lines",
       [](const std::string& g) {
         return Replace(g, ";PARVEK;\n", std::string(";PARVEK;\0\0z\0\n", 13));
       },
       true},
      {"nul_byte_in_net8_value",
       [](const std::string& g) {
         const std::size_t at = g.find(";NET8;") + 10;
         return g.substr(0, at) + std::string(1, '\0') + g.substr(at);
       },
       false},
      {"binary_junk", [](const std::string&) { return Junk(64 << 10, 7); }, false},
      {"binary_junk_without_line_feeds",
       [](const std::string&) { return Replace(Junk(64 << 10, 11), "\n", "-"); }, false},
      {"no_line_ends", [](const std::string& g) { return Replace(g, "\n", " "); }, false},
      {"last_line_without_line_end", [](const std::string& g) { return g.substr(0, g.size() - 1); },
       true},
      {"crlf_line_ends", [](const std::string& g) { return Replace(g, "\n", "\r\n"); }, true},
      {"five_thousand_records_first",
       [](const std::string& g) {
         std::string s;
         for (int i = 1; i <= 5000; ++i)
           s += SettingsRecord(100 + i, "KEY" + std::to_string(i), "value " + std::to_string(i));
         return s + g;
       },
       true},
      {"empty_file", [](const std::string&) { return std::string(); }, false},
  };
}

void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }

class HostileSettings : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(HostileSettings, JobLogsOrWorks) {
  const SettingsCase& c = GetParam();
  Night night;
  std::string why;
  ASSERT_EQ(night.Setup(pvt::BackendNamed("sqlite"), hard::IllTypes() + hard::IllPerson("P1"), why),
            0)
      << why;
  hard::WriteFile(night.settings_path(), c.make(night.GoodSettings()));

  const Result r = night.RunJob(PARVEK_BIN);
  ASSERT_EQ(r.exited, 1) << "signal " << r.signal;
  EXPECT_EQ(r.code, 0);
  const std::string log = night.Log();
  EXPECT_EQ(log.rfind("\nDatum: ", 0), 0u) << "the run log begins with the time stamp";
  if (c.connects) {
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(hard::CountLines(log, "Info: Buchung eingepflegt! RC:0 Pnr:P1"), 1) << log;
    EXPECT_EQ(night.db().Lines(hard::BookingsOf("P1")), kBooked);
  } else {
    EXPECT_EQ(r.err.rfind("parvek: Fehler(DB-Connect)! RC:-", 0), 0u) << r.err;
    EXPECT_NE(log.find("Fehler(DB-Connect)! RC:-"), std::string::npos);
    EXPECT_NE(log.find("Pwd:********"), std::string::npos);
    EXPECT_EQ(night.db().Lines(hard::BookingsOf("P1")), std::vector<std::string>{});
  }
}

INSTANTIATE_TEST_SUITE_P(Files, HostileSettings, ::testing::ValuesIn(SettingsCases()),
                         [](const auto& p) { return p.param.name; });

TEST(HostileSettings, SettingsPathIsADirectoryOrMissing) {
  Night night;
  std::string why;
  ASSERT_EQ(night.Setup(pvt::BackendNamed("sqlite"), hard::IllTypes() + hard::IllPerson("P1"), why),
            0)
      << why;
  std::filesystem::create_directory(night.work() / "settings.d");
  // A FIFO would block the reader until some program writes to it: only regular files are read.
  ASSERT_EQ(::mkfifo((night.work() / "settings.fifo").c_str(), 0600), 0);
  for (const std::string path : {"settings.d", "missing.ini", ".", "settings.fifo", "/dev/null"}) {
    std::filesystem::remove(night.work() / "parvek.log");
    const Result r = hard::Wait(hard::Start(PARVEK_BIN, night.work().path(), {path, "XXX", "D"}),
                                night.work().path(), 20);
    EXPECT_EQ(r.signal, 0) << path << ": still waiting after 20 s";
    EXPECT_EQ(r.code, 0) << path;
    EXPECT_NE(night.Log().find("Fehler(DB-Connect)! RC:-12154 Name: Pwd:******** Net:\n"),
              std::string::npos)
        << path << ": " << night.Log();
  }
  EXPECT_EQ(night.db().Lines(hard::BookingsOf("P1")), std::vector<std::string>{});
}

// A NET8 that carries credentials is refused before any connection is tried, and the secret
// appears neither in the run log nor on standard error: the user information and every
// password-like parameter are masked wherever NET8 is printed.
TEST(HostileSettings, Net8WithSecretsIsRefusedAndMasked) {
  const struct {
    std::string net, shown;
  } cases[] = {
      {"postgresql://scott:geheim1@127.0.0.1:1/zeit", "postgresql://********@127.0.0.1:1/zeit"},
      {"postgresql://127.0.0.1:1/zeit?sslpassword=geheim1",
       "postgresql://127.0.0.1:1/zeit?sslpassword=********"},
      {"postgres://127.0.0.1:1/zeit?sslmode=disable&password=geheim1",
       "postgres://127.0.0.1:1/zeit?sslmode=disable&password=********"},
      {"postgresql://127.0.0.1:1/zeit?pass%77ord=geheim1",
       "postgresql://127.0.0.1:1/zeit?pass%77ord=********"},
      {"odbc:DSN=PROD;PWD=geheim1", "odbc:DSN=PROD;PWD=********"},
      {"odbc:Driver={X};Password={geheim1;x}", "odbc:Driver={X};Password=********"},
  };
  hard::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.net);
    std::filesystem::remove(dir / "parvek.log");
    hard::WriteFile(dir / "s.ini", JobSettings("scott", "tiger", c.net, "PERSONAL"));
    const Result r = hard::Run(PARVEK_BIN, dir.path(), {"s.ini", "XXX", "D"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "parvek: Fehler(DB-Connect)! RC:-12154 Net:" + c.shown + "\n");
    EXPECT_NE(
        hard::ReadFile(dir / "parvek.log")
            .find("Fehler(DB-Connect)! RC:-12154 Name:scott Pwd:******** Net:" + c.shown + "\n"),
        std::string::npos)
        << hard::ReadFile(dir / "parvek.log");
    EXPECT_EQ((hard::ReadFile(dir / "parvek.log") + r.err).find("geheim1"), std::string::npos);
  }
}

// Parameters of 10,000 characters: a settings path that long cannot be opened and is logged as
// a failed connect; an output variant and a logging switch that long are only compared.
TEST(HostileParameters, TenThousandCharacters) {
  Night night;
  std::string why;
  ASSERT_EQ(night.Setup(pvt::BackendNamed("sqlite"), hard::IllTypes() + hard::IllPerson("P1"), why),
            0)
      << why;
  const std::string long_path(10000, 'p');
  Result r = hard::Run(PARVEK_BIN, night.work().path(), {long_path, "XXX", "D"});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(night.Log().find("Fehler(DB-Connect)! RC:-12154"), std::string::npos) << night.Log();

  // The same file named through 10,000 characters of "./" prefixes: past the system's path
  // limit, so not found either.
  std::string dotted;
  while (dotted.size() < 10000) dotted += "./";
  r = hard::Run(PARVEK_BIN, night.work().path(), {dotted + "settings.ini", "XXX", "D"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(night.db().Lines(hard::BookingsOf("P1")), std::vector<std::string>{});

  std::filesystem::remove(night.work() / "parvek.log");
  r = hard::Run(PARVEK_BIN, night.work().path(),
                {"settings.ini", "KRVNT" + std::string(9995, 'K'), "D" + std::string(9999, 'X')});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(night.db().Lines(hard::BookingsOf("P1")), kBooked);
  // Logging on (first character 'D'), plain variant (not exactly "KRVNT").
  EXPECT_EQ(hard::CountLines(night.Log(), "Info: Buchung eingepflegt! RC:0 Pnr:P1"), 1);
  EXPECT_EQ(hard::ReadFile(night.work() / "parvektgb").size(), 20u);
}

// The files of a directory, less the journal files that any open connection makes.
std::set<std::string> Files(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string n = e.path().filename();
    if (n.size() < 4 || (n.substr(n.size() - 4) != "-wal" && n.substr(n.size() - 4) != "-shm"))
      names.insert(n);
  }
  return names;
}

// Schema names that are no identifiers never reach a file path or an SQL text: the connect
// fails with a code, and the database and the file system stay as they were.
TEST(HostileSchemaNames, RefusedAndLogged) {
  const std::vector<std::string> names{"../X",
                                       "A/B",
                                       "/TMP/PARVEKX",
                                       "..",
                                       ".",
                                       "X'Y",
                                       "X\"Y",
                                       "X;DROP TABLE KRV321BCH",
                                       "X; DELETE FROM KRV321BCH",
                                       "MY SCHEMA",
                                       " LEADING",
                                       "TRAILING ",
                                       "X\tY",
                                       "X\nY",
                                       "X--",
                                       "X%2FY",
                                       std::string(200, 'A'),
                                       "1ABC",
                                       "X?MODE=RO",
                                       "X#Y"};
  for (const pvt::Backend& b : pvt::Backends()) {
    if (!b.skip_reason.empty()) {
      std::printf("[ note ] %s\n", b.skip_reason.c_str());
      continue;
    }
    Night night;
    std::string why;
    ASSERT_EQ(night.Setup(b, hard::IllTypes() + hard::IllPerson("P1"), why), 0) << why;
    std::set<std::string> before;
    if (b.name == "sqlite") {
      before = Files(night.db().dir());
    }
    for (const std::string& name : names) {
      hard::WriteFile(night.settings_path(),
                      JobSettings(night.db().login(), night.db().pass(), night.db().net(), name));
      std::filesystem::remove(night.work() / "parvek.log");
      const Result r = night.RunJob(PARVEK_BIN);
      EXPECT_EQ(r.code, 0) << b.name << " " << name;
      const std::string log = night.Log();
      EXPECT_NE(log.find("Fehler(DB-Connect)! RC:-"), std::string::npos)
          << b.name << " " << name << log;
      EXPECT_EQ(log.find("Buchung"), std::string::npos) << b.name << " " << name;
    }
    EXPECT_EQ(night.db().Lines(hard::BookingsOf("P1")), std::vector<std::string>{}) << b.name;
    EXPECT_EQ(night.db().Value("select count(*) from Krv321Bch"), "1") << b.name;
    if (b.name == "sqlite") {
      EXPECT_EQ(Files(night.db().dir()), before);
      EXPECT_FALSE(std::filesystem::exists("/TMP/PARVEKX.db"));
    }
  }
}

}  // namespace
