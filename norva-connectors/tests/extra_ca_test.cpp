// NORVA_EXTRA_CA_FILE, which the process reads once: each case runs in a child process of this
// test program with the variable set (the test DISABLED_ExtraCaChild.Run, which only the parent
// starts).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "norva-chat-host/src/outbound_http.hpp"
#include "norva-chat-host/testing/local_https.hpp"
#include "norva-connectors/src/spec/error.hpp"
#include "norva-connectors/src/support/http/sender.hpp"
#include "norva-connectors/testing/test_connector_host.hpp"
#include "norva-sdk/src/logging.hpp"
#include "norva-sqlite/tests/temp_dir.hpp"

namespace norva::connectors {
namespace {

// Checks how the extra CA file is loaded and used by running this program again for each case. The
// parent test writes test certificates, then starts a child through the shell with the mode, the
// file and the certificate directory in its environment, and judges it by exit status and output.
// The child sends its log to a temporary file before it first uses the bundle, so it can count the
// lines logged, then makes requests. A good file must let HTTPS succeed; a bad one must fail each
// request with the loading error.
std::string self_path() {
  char path[4096] = {};
  // readlink adds no terminating zero, so the length it returns bounds the string; failure gives
  // -1 and an empty path.
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

std::string read_all(std::FILE* file) {
  // Buffered text must be written out before the stream turns from writing to reading.
  std::fflush(file);
  std::rewind(file);
  std::string text;
  char buffer[4096];
  while (const size_t n = std::fread(buffer, 1, sizeof(buffer), file)) text.append(buffer, n);
  return text;
}

// The search resumes one character after each match, so overlapping ones count: "aa" occurs twice
// in "aaa".
size_t occurrences(std::string_view text, std::string_view part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// Runs the child case `mode` with NORVA_EXTRA_CA_FILE=`file`: its exit status and output.
std::pair<int, std::string> run_child(const std::string& mode, const std::string& file,
                                      const std::string& pki) {
  // The assignments before the program reach only the child. Values stand in single quotes, so
  // none may contain one. The last part sends stderr to the pipe as well.
  const std::string command = "NORVA_CONNECTORS_CA_CHILD='" + mode + "' NORVA_EXTRA_CA_FILE='" +
                              file + "' NORVA_CONNECTORS_PKI='" + pki + "' '" + self_path() +
                              "' --gtest_also_run_disabled_tests "
                              "--gtest_filter=ExtraCaChild.DISABLED_Run 2>&1";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, "popen failed"};
  std::string output;
  char buffer[4096];
  while (const size_t n = std::fread(buffer, 1, sizeof(buffer), pipe)) output.append(buffer, n);
  const int status = ::pclose(pipe);
  // pclose gives a wait status, not an exit code; a child ended by a signal yields -1.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

TEST(ExtraCaFile, EachFileInAProcessOfItsOwn) {
  norva::testing::TempDir tmp;
  chat_host::testing::write_test_pki(tmp.path());
  const std::string text = (tmp.path() / "text.pem").string();
  // The unnamed stream closes at the end of the statement, so the text is in the file before a
  // child reads it.
  std::ofstream(text) << "these are not the certificates you are looking for\n";
  const std::pair<std::string, std::string> cases[] = {
      {"text", text},
      {"leaf", (tmp.path() / "server.pem").string()},
      {"good", (tmp.path() / "ca.pem").string()},
  };
  for (const auto& [mode, file] : cases) {
    const auto [status, output] = run_child(mode, file, tmp.path().string());
    EXPECT_EQ(status, 0) << mode << "\n" << output;
    // A run that matched no test or skipped it also exits with 0, so the output must show one
    // passed.
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << mode << "\n" << output;
  }
}

TEST(ExtraCaChild, DISABLED_Run) {
  const char* mode_variable = std::getenv("NORVA_CONNECTORS_CA_CHILD");
  if (mode_variable == nullptr) GTEST_SKIP() << "started by ExtraCaFile only";
  const std::string mode = mode_variable;
  // The parent sets all three variables; building a string from a null getenv result would be
  // undefined.
  const std::string file = std::getenv("NORVA_EXTRA_CA_FILE");
  const std::string pki = std::getenv("NORVA_CONNECTORS_PKI");
  std::FILE* log = std::tmpfile();
  ASSERT_NE(log, nullptr);
  ASSERT_TRUE(sdk::install_log_subscriber(sdk::build_log_filter("info"), false, log));
  const std::string logged_line =
      "NORVA_EXTRA_CA_FILE is set: connector HTTPS clients also trust its CA certificates "
      "(development only) path=" +
      file + " count=1";

  testing::TestConnectorHost host;
  host.use_real_http(std::nullopt);  // the process's bundle
  RetryingSend send;
  send.provider = "Sync1";
  // Waits of 250 and 1000 ms between sends make three attempts.
  send.transport = kCommonRetryWaits;
  send.failure_message = [](uint32_t n) {
    return "Sync1 transport failed after " + std::to_string(n) + " attempt(s)";
  };
  auto get = [&](const std::string& url) {
    return send_with_retries(host,
                             [&] {
                               return ConnectorHttpRequest{"GET", url, {}, std::nullopt, false};
                             },
                             nullptr, send, {});
  };

  const chat_host::ExtraCaBundle& bundle = chat_host::process_extra_ca_bundle();
  if (mode == "good") {
    EXPECT_EQ(bundle.error, std::nullopt);
    EXPECT_EQ(bundle.count, 1u);
    chat_host::testing::LocalHttpsServer server(pki, [](httplib::SSLServer& s) {
      s.Get("/ok", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("trusted", "text/plain");
      });
    });
    EXPECT_EQ(get(server.url("/ok")).body, "trusted");
    // The same address shows that the bundle is kept, not loaded again.
    EXPECT_EQ(&chat_host::process_extra_ca_bundle(), &bundle);
    EXPECT_EQ(get(server.url("/ok")).body, "trusted");
    EXPECT_EQ(occurrences(read_all(log), logged_line), 1u) << read_all(log);
    return;
  }
  const std::string loading =
      "NORVA_EXTRA_CA_FILE=" + file +
      (mode == "text" ? ": the file holds no PEM certificates"
                      : ": not a usable CA certificate: certificate 1 of the file is not a "
                        "certificate authority");
  EXPECT_EQ(bundle.error, loading);
  // Every request fails with the loading text, as a transport failure after the schedule.
  for (int round = 0; round < 2; ++round) {
    // The waits below must be this round's two alone, not four after the second.
    host.requests.clear();
    try {
      get("https://127.0.0.1:9/never");
      ADD_FAILURE() << "sent";
    } catch (const ConnectorError& e) {
      EXPECT_EQ(e.attempts(), 3u);
      EXPECT_EQ(chain_text(e), "Sync1 transport failed after 3 attempt(s): " + loading);
    }
    EXPECT_EQ(host.waits(), (std::vector<std::chrono::milliseconds>{
                                std::chrono::milliseconds(250), std::chrono::milliseconds(1000)}));
  }
  EXPECT_EQ(occurrences(read_all(log), "is set: connector HTTPS clients"), 0u);
}

}  // namespace
}  // namespace norva::connectors
