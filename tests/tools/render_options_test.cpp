/*
 * Holds the command-line parser to its contract: a list of argument strings goes into
 * ParseRenderOptions, and what comes back carries both an error text and the options read. Success
 * is an empty error text, so the tests check that text first and then the fields. One test covers
 * defaults and the two ways to attach a value, one the estimator choice, and one a table of bad
 * inputs with the exact wording of each complaint, followed by inputs at the edge that must still
 * pass. The tests share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include "tools/render_options.h"

namespace vesk::tool {
namespace {

// An option's value may be the next argument or follow an equals sign, and both spellings must
// give the same options. The default values are written out here as numbers and names, so changing
// one in the parser fails this test.
TEST(RenderOptions, DefaultsAndBothForms) {
    const auto defaults = ParseRenderOptions({});
    EXPECT_EQ(defaults.error, "");
    EXPECT_EQ(defaults.options.passes, 64);
    EXPECT_EQ(defaults.options.output, "vesk.png");
    EXPECT_FALSE(defaults.options.average);
    EXPECT_FALSE(defaults.options.quiet);

    // The same four settings twice, eight or so words against four: "--passes", "16" and
    // "--passes=16" must both end as the number 16. --quiet is a bare flag and so reads the same
    // in both lists.
    const auto spaced = ParseRenderOptions({"--passes", "16", "--output", "a.png", "--average", "a.pfm", "--quiet"});
    const auto joined = ParseRenderOptions({"--passes=16", "--output=a.png", "--average=a.pfm", "--quiet"});
    for (const auto& r : {spaced, joined}) {
        EXPECT_EQ(r.error, "");
        EXPECT_EQ(r.options.passes, 16);
        EXPECT_EQ(r.options.output, "a.png");
        // The average file is optional and unset by default. value_or turns a missing one into a
        // failed comparison, where dereferencing an empty optional would be undefined behaviour.
        EXPECT_EQ(r.options.average.value_or(""), "a.pfm");
        EXPECT_TRUE(r.options.quiet);
    }
    // The upper limit is inclusive: 16777216 is accepted here, while 16777217 is refused in the
    // table of bad inputs.
    EXPECT_EQ(ParseRenderOptions({"--passes=16777216"}).options.passes, 16777216);
    EXPECT_TRUE(ParseRenderOptions({"--help"}).options.help);
    EXPECT_TRUE(ParseRenderOptions({"-h"}).options.help);
    EXPECT_TRUE(ParseRenderOptions({"--version"}).options.version);
    // A lone hyphen is a valid value for --output even though it starts like an option. Without an
    // option before it to take it, the same hyphen is an unexpected argument, as the table below
    // has it.
    EXPECT_EQ(ParseRenderOptions({"--output", "-"}).options.output, "-");
}

// Also fixes that order is free: the second case names the estimator before the mode it depends
// on, so the check that --estimator has --mode parallel cannot be made until all arguments are
// read.
TEST(RenderOptions, EstimatorOfTheParallelModeInBothForms) {
    // No estimator given leaves the field empty instead of filling in a default, so later code can
    // tell "not chosen" from an explicit path or light.
    EXPECT_FALSE(ParseRenderOptions({"--mode", "parallel"}).options.modes.estimator);  // the run's default then
    struct Case {
        std::vector<std::string> args;
        film::Estimator estimator;
    } cases[] = {
        {{"--mode", "parallel", "--estimator", "path"}, film::Estimator::Path},
        {{"--estimator=path", "--mode=parallel"}, film::Estimator::Path},
        {{"--mode=parallel", "--estimator=light"}, film::Estimator::Light},
    };
    for (const Case& c : cases) {
        const auto r = ParseRenderOptions(c.args);
        EXPECT_EQ(r.error, "");
        // An empty optional compares unequal to any estimator, so a lost choice fails here too.
        // The label reads args[1], so each row needs at least two arguments; in these three it
        // also differs from row to row.
        EXPECT_TRUE(r.options.modes.estimator == c.estimator) << c.args[1];
    }
}

// Each row expects one whole message, compared character for character, so rewording a message
// means changing its row. The rows also fix which complaint wins. Form comes before range: "-4" is
// not a whole number, while "0" is one that is out of range. Long digit strings must be caught
// before they wrap: 18446744073709551617 is 2^64 + 1, which would become a valid 1 in 64 bits.
// Repeats are counted per option, not per spelling, so "-h" with "--help" is a repeat.
TEST(RenderOptions, BadInputNamesTheProblem) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--passes"}, "--passes needs a value"},
        {{"--passes="}, "--passes needs a whole number, got ''"},
        {{"--passes", "ten"}, "--passes needs a whole number, got 'ten'"},
        {{"--passes", "12abc"}, "--passes needs a whole number, got '12abc'"},
        {{"--passes", "1e3"}, "--passes needs a whole number, got '1e3'"},
        {{"--passes", "0"}, "--passes must be 1 to 16777216, got 0"},
        {{"--passes", "16777217"}, "--passes must be 1 to 16777216, got 16777217"},
        {{"--passes", "18446744073709551617"}, "--passes must be 1 to 16777216, got 18446744073709551617"},
        {{"--passes", "99999999999999999999999"}, "--passes must be 1 to 16777216, got 99999999999999999999999"},
        // One rule for every number: digits alone, no sign.
        {{"--passes", "-4"}, "--passes needs a whole number, got '-4'"},
        {{"--passes", "+1"}, "--passes needs a whole number, got '+1'"},
        {{"--mode=parallel", "--threads", "+1"}, "--threads needs a whole number, got '+1'"},
        {{"--mode=parallel", "--seed", "+1"}, "--seed needs a whole number, got '+1'"},
        {{"--mode=parallel", "--first-pass", "+1"}, "--first-pass needs a whole number, got '+1'"},
        {{"--mode=parallel", "--threads", "1025"}, "--threads must be 1 to 1024, got 1025"},
        {{"--output"}, "--output needs a value"},
        {{"--output="}, "--output needs a file name"},
        {{"--quiet=yes"}, "--quiet takes no value"},
        {{"--frames", "3"}, "unknown option '--frames' (see --help)"},
        {{"-x"}, "unknown option '-x' (see --help)"},
        {{"picture.png"}, "unexpected argument 'picture.png' (see --help)"},
        {{"--passes", "2", "-"}, "unexpected argument '-' (see --help)"},
        {{"--passes", "2", "--passes=3"}, "--passes is given more than once"},
        {{"--output=a.png", "--output", "b.png"}, "--output is given more than once"},
        {{"--quiet", "--quiet"}, "--quiet is given more than once"},
        {{"-h", "--help"}, "--help is given more than once"},
        {{"--estimator", "light"}, "--estimator needs --mode parallel"},
        {{"--mode", "exact", "--estimator=path"}, "--estimator needs --mode parallel"},
        {{"--mode", "parallel", "--estimator", "Light"}, "--estimator must be path or light, got 'Light'"},
        {{"--mode", "parallel", "--estimator="}, "--estimator must be path or light, got ''"},
        {{"--mode", "parallel", "--estimator"}, "--estimator needs a value"},
        {{"--mode", "parallel", "--estimator=path", "--estimator", "light"}, "--estimator is given more than once"},
        // The parallel mode's options and the report's: alone, out of range,
        // or without what they need.
        {{"--mode"}, "--mode needs a value"},
        {{"--mode", "fast"}, "--mode must be exact or parallel, got 'fast'"},
        {{"--threads", "2"}, "--threads needs --mode parallel"},
        {{"--seed", "3"}, "--seed needs --mode parallel"},
        {{"--first-pass", "2"}, "--first-pass needs --mode parallel"},
        {{"--partial", "p.sum"}, "--partial needs --mode parallel"},
        {{"--estimator", "path", "--passes", "1"}, "--estimator needs --mode parallel"},
        {{"--mode", "parallel", "--estimator", "both"}, "--estimator must be path or light, got 'both'"},
        {{"--mode", "parallel", "--estimator", "path", "--estimator=path"}, "--estimator is given more than once"},
        {{"--mode", "parallel", "--threads", "0"}, "--threads must be 1 to 1024, got 0"},
        {{"--mode", "parallel", "--threads", "two"}, "--threads needs a whole number, got 'two'"},
        {{"--mode", "parallel", "--seed", "-1"}, "--seed needs a whole number, got '-1'"},
        {{"--mode", "parallel", "--seed", "18446744073709551616"},
         "--seed must be 0 to 18446744073709551615, got 18446744073709551616"},
        {{"--mode", "parallel", "--first-pass", "0"}, "--first-pass must be 1 to 1099511627775, got 0"},
        {{"--mode", "parallel", "--first-pass", "1099511627776"},
         "--first-pass must be 1 to 1099511627775, got 1099511627776"},
        {{"--mode", "parallel", "--first-pass", "1099511627775", "--passes", "2"},
         "--first-pass + --passes must stay below 1099511627776"},
        {{"--mode", "parallel", "--first-pass", "1099511627775"},  // and the default 64 passes
         "--first-pass + --passes must stay below 1099511627776"},
        {{"--mode", "parallel", "--partial="}, "--partial needs a file name"},
        {{"--report", "r.csv"}, "--report needs --reference in the exact mode"},
        {{"--noise", "n.exr"}, "--noise needs --mode parallel"},
        {{"--noise-target", "0.1"}, "--noise-target needs --mode parallel"},
        {{"--time-limit", "5"}, "--time-limit needs --mode parallel"},
        {{"--continue", "a.sum", "--passes", "9"}, "--continue needs --mode parallel"},
        {{"--mode", "parallel", "--noise-target", "0"}, "--noise-target needs a number above 0, got '0'"},
        {{"--mode", "parallel", "--noise-target", "-1e-3"}, "--noise-target needs a number above 0, got '-1e-3'"},
        {{"--mode", "parallel", "--noise-target", " 1"}, "--noise-target needs a number above 0, got ' 1'"},
        {{"--mode", "parallel", "--noise-target", "1e-3x"}, "--noise-target needs a number above 0, got '1e-3x'"},
        {{"--mode", "parallel", "--noise-target", "inf"}, "--noise-target needs a number above 0, got 'inf'"},
        {{"--mode", "parallel", "--noise-target", "1e999"}, "--noise-target needs a number above 0, got '1e999'"},
        {{"--mode", "parallel", "--time-limit", ""}, "--time-limit needs a number above 0, got ''"},
        {{"--mode", "parallel", "--time-limit", "nan"}, "--time-limit needs a number above 0, got 'nan'"},
        {{"--mode", "parallel", "--continue", "a.sum"},
         "--continue needs --passes (the whole run's), --noise-target or --time-limit"},
        {{"--mode", "parallel", "--continue", "a.sum", "--passes", "9", "--first-pass", "3"},
         "--first-pass comes from the partial file with --continue"},
    };
    for (const Case& c : cases) {
        // The error text alone is checked; the options that come back beside an error are left
        // unspecified here. EXPECT_EQ, unlike ASSERT_EQ, lets the remaining rows run after a
        // mismatch.
        EXPECT_EQ(ParseRenderOptions(c.args).error, c.message);
    }
    // The last pass there is, and the largest seed, are still a run.
    EXPECT_EQ(ParseRenderOptions({"--mode", "parallel", "--first-pass", "1099511627775", "--passes", "1"}).error, "");
    // 18446744073709551615 is 2^64 - 1, the largest unsigned 64-bit value; one more is refused in
    // the table. The line before it does the same for passes: starting at 1099511627775 with one
    // pass ends on that very pass, while two would reach 1099511627776.
    EXPECT_EQ(ParseRenderOptions({"--mode", "parallel", "--seed", "18446744073709551615"}).error, "");
    // The parallel mode's report has the noise estimate without a reference; a
    // stop of its own lifts the default pass count, which --passes still caps.
    EXPECT_EQ(ParseRenderOptions({"--mode", "parallel", "--report", "r.csv"}).error, "");
    // The vector's type is spelled out because nested braces alone give the loop nothing to deduce
    // from. The time limit ".5" also shows that a fraction needs no leading zero.
    for (const auto& [args, passes] : std::vector<std::pair<std::vector<std::string>, std::int64_t>>{
             {{"--mode", "parallel", "--noise-target", "1e-3"}, MAX_PASSES},
             {{"--mode", "parallel", "--time-limit=.5"}, MAX_PASSES},
             {{"--mode", "parallel", "--time-limit", "30", "--passes", "100"}, 100},
             {{"--mode", "parallel"}, DEFAULT_PASSES}}) {
        const ParseResult parsed = ParseRenderOptions(args);
        EXPECT_EQ(parsed.error, "");
        // The last argument serves as the label, since it differs in all four rows.
        EXPECT_EQ(parsed.options.passes, passes) << args.back();
    }
}

}  // namespace
}  // namespace vesk::tool
