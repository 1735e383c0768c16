/*
 * Tests command-line parsing, the precedence rules of language choice and the contents of the two
 * translation tables.
 */
#include <gtest/gtest.h>

#include <set>

#include "cli.h"
#include "i18n.h"

using namespace qv::tray;

TEST(CommandLine, Forms) {
    // This call mixes single and double dashes, a value given as the next argument and a value
    // given after '='. The agent path keeps its embedded space.
    auto r = parseCommandLine({"-window", "-start", "lan", "--agent=C:\\a b\\agent.exe", "-lang=fr"});
    ASSERT_TRUE(r.opts);
    EXPECT_TRUE(r.opts->window);
    EXPECT_EQ(r.opts->start, "lan");
    EXPECT_EQ(r.opts->agent, "C:\\a b\\agent.exe");
    EXPECT_EQ(r.opts->lang, "fr");
    // An explicit false is accepted for a boolean flag, and the start value keeps the letter case
    // it was given in.
    r = parseCommandLine({"-window=false", "--start", "Remote"});
    ASSERT_TRUE(r.opts);
    EXPECT_FALSE(r.opts->window);
    EXPECT_EQ(r.opts->start, "Remote");
    r = parseCommandLine({});
    ASSERT_TRUE(r.opts);
    EXPECT_FALSE(r.opts->window);
}

TEST(CommandLine, ExitCases) {
    struct Case {
        std::vector<std::string> args;
        int code;
        bool usageOnErr;
    };
    // No case yields options. Usage errors exit with 2 and put the usage text in err, while help
    // and version exit with 0 and print to out.
    const Case cases[] = {
        {{"-bogus"}, 2, true},
        {{"-start"}, 2, true},          // missing value
        {{"-window=maybe"}, 2, true},
        {{"-h"}, 0, false},
        {{"--help"}, 0, false},
        {{"-version"}, 0, false},
        {{"-window", "-version"}, 0, false},
    };
    for (const auto& c : cases) {
        auto r = parseCommandLine(c.args);
        EXPECT_FALSE(r.opts) << c.args[0];
        EXPECT_EQ(r.exitCode, c.code) << c.args[0];
        if (c.usageOnErr) {
            EXPECT_NE(r.err.find("-agent string"), std::string::npos);
            EXPECT_NE(r.err.find("start a session immediately: lan | remote"), std::string::npos);
        }
    }
    EXPECT_EQ(parseCommandLine({"-version"}).out, "quorvel-tray 1.0.0\n");
    EXPECT_NE(parseCommandLine({"-help"}).out.find("force the interface language (en|fr)"), std::string::npos);
}

TEST(Language, Precedence) {
    // Wraps a string in a callable, because chooseLanguage takes the system language as a
    // function.
    auto sys = [](std::string v) { return [v] { return v; }; };
    struct Case {
        const char* flag;
        const char* env;
        std::string system;
        bool french;
    };
    // Flag beats environment, which beats the system language, and the first non-empty one
    // decides. For example, {"de","fr","fr-FR"} stays English because the flag is set, and "FR"
    // shows that matching ignores case.
    const Case cases[] = {
        {"fr-CA", "", "en-US", true},   {"", "FR", "en-US", true},    {"", "", "fr-FR", true},
        {"de", "fr", "fr-FR", false},   {"en-GB", "", "fr-FR", false}, {"", "", "en", false},
        {"", "de", "fr-FR", false},     {"fr", "en", "en", true},
    };
    for (const auto& c : cases) {
        setLang(chooseLanguage(c.flag, c.env, sys(c.system)));
        EXPECT_EQ(frenchActive(), c.french) << c.flag << "/" << c.env << "/" << c.system;
    }
    setLang("");
    EXPECT_FALSE(frenchActive());
}

TEST(Language, TablesHoldTheSameFortyOneKeys) {
    std::set<std::string> en, fr;
    for (auto& [k, v] : englishTable()) en.insert(k);
    for (auto& [k, v] : frenchTable()) fr.insert(k);
    // Both tables must hold the same 41 keys, so a key that has no translation fails here.
    EXPECT_EQ(en.size(), 41u);
    EXPECT_EQ(en, fr);
    setLang("fr-FR");
    EXPECT_EQ(T("copied"), "Copié !");
    // An unknown key is returned unchanged rather than as an empty string.
    EXPECT_EQ(T("no_such_key"), "no_such_key");
    EXPECT_EQ(clientsText(2), "2 téléphones connectés");
    setLang("en");
    EXPECT_EQ(T("st_starting"), "Starting\u2026");
    EXPECT_EQ(T("tip_idle"), "Quorvel \u2014 stopped");
    EXPECT_EQ(clientsText(1), "1 phone connected");
    EXPECT_EQ(clientsText(3), "3 phones connected");
}
