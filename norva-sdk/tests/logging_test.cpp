/*
 * Checks logging from the settings in the environment, through the filter built from directives,
 * to the lines that reach a file. The parts that return plain values are tested with made-up
 * environments and string streams. Installing the subscriber affects the whole process and
 * succeeds only once, so a single test does it and covers loggers, spans and escaping in one run.
 */
#include <gtest/gtest.h>
#include <spdlog/logger.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include "norva-sdk/src/logging.hpp"
#include "norva-sdk/src/logging_layer.hpp"

namespace {

using namespace norva::sdk;

// Stands in for the process environment. The lookup owns its map, and it tells a variable that is
// unset (nullopt) from one that is set but empty, a difference the tests below rely on.
EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

std::string read_all(std::FILE* f) {
  // Flushes what was written before moving to the start. The loop then reads to the end, which
  // leaves the position where later log lines are appended.
  std::fflush(f);
  std::rewind(f);
  std::string out;
  char buf[512];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  return out;
}

TEST(LogSetup, DirectiveDefaultsToInfoAndColourIsOffOnlyForANonEmptyNoColor) {
  EXPECT_EQ(log_directive_from_env(env_of({})), "info");
  EXPECT_EQ(log_directive_from_env(env_of({{"SPDLOG_LEVEL", "norva_sdk=debug"}})),
            "norva_sdk=debug");
  // An empty variable is passed on as it is and does not fall back to "info". The filter built
  // from an empty text then passes only errors.
  EXPECT_EQ(log_directive_from_env(env_of({{"SPDLOG_LEVEL", ""}})), "");
  // The byte FF cannot occur in UTF-8, so the value is not usable text and the default applies.
  EXPECT_EQ(log_directive_from_env(env_of({{"SPDLOG_LEVEL", "de\xFFug"}})), "info");

  EXPECT_TRUE(log_colors_from_env(env_of({})));
  EXPECT_TRUE(log_colors_from_env(env_of({{"NO_COLOR", ""}})));
  EXPECT_FALSE(log_colors_from_env(env_of({{"NO_COLOR", "1"}})));
}

TEST(LogFilter, PassesWhatTheDirectivesSay) {
  std::ostringstream diagnostics;
  struct Case {
    const char* directives;
    const char* target;
    LogLevel passes_from;  // the lowest level that passes for the target
  };
  // The most specific matching target decides: norva_sdk::kit::lock lies below both norva_sdk and
  // norva_sdk::kit, and the latter sets Error. A target matches itself and what follows it after
  // "::", so norva_sdkx keeps the general level.
  const Case cases[] = {
      {"info", "norva_sdk::kit", LogLevel::Info},
      {"", "norva_sdk", LogLevel::Error},  // nothing usable: error and above
      {"  , ,", "norva_sdk", LogLevel::Error},
      {"WARN", "x", LogLevel::Warn},
      {"info,norva_sdk=debug", "norva_sdk::kit", LogLevel::Debug},
      {"info,norva_sdk=debug", "norva_sdkx", LogLevel::Info},  // not below norva_sdk
      {"norva_sdk=debug,norva_sdk::kit=error", "norva_sdk::kit::lock", LogLevel::Error},
      {"norva_sdk=trace,norva_sdk=warn", "norva_sdk", LogLevel::Warn},  // the later one wins
      {"norva_sdk=debug", "other", LogLevel::Off},  // only targets: the rest is off
      {"info,off", "x", LogLevel::Off},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.directives);
    EXPECT_EQ(build_log_filter(c.directives, diagnostics).level_for(c.target), c.passes_from);
  }
  // The stream is shared by all the cases, so this also shows that empty parts between commas are
  // skipped without a report.
  EXPECT_EQ(diagnostics.str(), "");
}

TEST(LogFilter, UnusablePartsAreSkippedAndReported) {
  std::ostringstream diagnostics;
  LogFilter only_bad = build_log_filter("loud", diagnostics);
  EXPECT_EQ(only_bad.level_for("norva_sdk"), LogLevel::Error);
  EXPECT_FALSE(only_bad.enabled("norva_sdk", LogLevel::Warn));
  EXPECT_TRUE(only_bad.enabled("norva_sdk", LogLevel::Error));
  EXPECT_EQ(diagnostics.str(), "ignoring `loud`: expected a level or target=level\n");

  diagnostics.str("");
  // Only "debug" is usable here. The target kit gets Debug from it, because its own directive has
  // no valid level and is dropped.
  LogFilter mixed = build_log_filter("debug,=info,kit=noisy", diagnostics);
  EXPECT_EQ(mixed.level_for("kit"), LogLevel::Debug);
  EXPECT_EQ(diagnostics.str(),
            "ignoring `=info`: expected a level or target=level\n"
            "ignoring `kit=noisy`: expected a level or target=level\n");
}

TEST(LogFormattingLayer, ColoursWithAnsiEscapesOnlyWhenAsked) {
  for (bool ansi : {true, false}) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    spdlog::logger logger("norva_sdk::test", make_formatting_layer(ansi, out));
    logger.info("opened {}", "kit");
    std::string text = read_all(out);
    std::fclose(out);
    EXPECT_NE(text.find("[norva_sdk::test]"), std::string::npos) << text;
    EXPECT_NE(text.find("opened kit"), std::string::npos) << text;
    // Compares two truth values: an escape must be present when colour was asked for and absent
    // when it was not.
    EXPECT_EQ(text.find("\x1b[") != std::string::npos, ansi) << text;
  }
}

// The subscriber is process-wide, so this one test owns its installation.
TEST(LogSubscriber, FirstInstallationFiltersEveryLoggerAndLaterOnesAreRefused) {
  auto early = log_target("norva_sdk::early");  // made before the subscriber: picks it up
  early->info("before installation");           // goes nowhere
  // A span made now is inactive and stays out of the lines.
  EXPECT_FALSE(LogSpan("norva_sdk::early", "before").active());  // no subscriber, no span

  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  std::ostringstream diagnostics;
  ASSERT_TRUE(install_log_subscriber(build_log_filter("info,norva_sdk::quiet=error", diagnostics),
                                     false, out));
  // These arguments would let everything through to stdout in colour. The checks below on missing
  // debug lines and missing escapes show that the first filter and file stay in force.
  EXPECT_FALSE(install_log_subscriber(build_log_filter("trace", diagnostics), true, stdout));
  EXPECT_FALSE(init_logging(env_of({{"SPDLOG_LEVEL", "trace"}})));

  early->info("early info");
  early->debug("early debug");
  log_target("norva_sdk::quiet")->warn("quiet warn");
  log_target("norva_sdk::quiet")->error("quiet error");
  log_info("norva_sdk::facade", "facade info {}", 42);
  log_debug("norva_sdk::facade", "facade debug");
  {
    // Spans exist only where their level passes, and prefix the lines of their thread.
    LogSpan outer("norva_node::facade", "callJson_c_callback");
    // Spans nest from the outside in: with both active, a line of this thread begins with
    // "callJson_c_callback:callJson:".
    LogSpan inner("norva_node::facade", "callJson");
    // The quiet target passes only errors, so this span is not active and its name must not appear
    // in the prefix.
    LogSpan filtered("norva_sdk::quiet", "hidden");
    EXPECT_TRUE(outer.active() && inner.active());
    EXPECT_FALSE(filtered.active());
    early->info("inside spans");
  }
  early->info("after spans");
  // A text quoted from outside keeps to its line: its control characters are escaped.
  log_warn("norva_sdk::facade", "peer said {}", "no\r\n[2026-01-01] [warning] forged\x1b[2J");
  // The file stays open: the subscriber keeps writing to it for the rest of the process.
  std::string text = read_all(out);

  EXPECT_EQ(text.find("before installation"), std::string::npos);
  EXPECT_NE(text.find("early info"), std::string::npos);
  EXPECT_EQ(text.find("early debug"), std::string::npos);
  EXPECT_EQ(text.find("quiet warn"), std::string::npos);
  EXPECT_NE(text.find("quiet error"), std::string::npos);
  EXPECT_NE(text.find("[norva_sdk::facade] [info] facade info 42"), std::string::npos);
  EXPECT_EQ(text.find("facade debug"), std::string::npos);
  // Covers two things at once: colour was off at installation, and the escape byte in the quoted
  // text was not written raw.
  EXPECT_EQ(text.find("\x1b["), std::string::npos);
  EXPECT_NE(text.find("] callJson_c_callback:callJson: inside spans"), std::string::npos) << text;
  EXPECT_NE(text.find("[info] after spans"), std::string::npos) << text;
  EXPECT_EQ(text.find("hidden"), std::string::npos);
  EXPECT_NE(text.find("[warning] peer said no\\r\\n[2026-01-01] [warning] forged\\u{1b}[2J\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("\n[2026-01-01] [warning] forged"), std::string::npos);
}

}  // namespace
