/*
 * Checks how settings are assembled from a YAML file, a .env file and the process environment, and
 * how parse_yaml and parse_dotenv read their input. The fixture writes both files into a temporary
 * directory and goes through load_config, which also puts .env values into the process
 * environment. The environment is therefore state shared between tests, and the fixture unsets the
 * variables concerned before each of its tests. Refusals are compared by their full message
 * through load_error. The later tests call resolve_proxy and the parsers directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "clipwell/foundation/atomic_file.h"
#include "clipwell/foundation/config.h"
#include "clipwell/foundation/dotenv.h"
#include "clipwell/foundation/errors.h"
#include "clipwell/foundation/yaml_values.h"
#include "test_support.h"

namespace clipwell {
namespace {

using clipwell::testing::ScopedEnv;
using clipwell::testing::TempDir;

class ConfigTest : public ::testing::Test {
  protected:
    // Keeps values from the developer's shell out of the results. The variable used only by the
    // .env tests is listed too, because a leftover value would count as defined and keep .env from
    // setting it.
    ConfigTest() {
        for (const char* name :
             {"DASHSCOPE_API_KEY", "DASHSCOPE_WORKSPACE_ID", "PROXY", "CLIPWELL_MODEL_SERVICE_HOST",
              "CLIPWELL_MODEL_WORKSPACE_DOMAIN", "CLIPWELL_TEST_ONLY_IN_DOTENV"}) {
            env.unset(name);
        }
    }
    // Each call replaces config.yaml, so one test can load several versions. A .env written
    // earlier stays beside it and takes part in every load.
    Config load(const std::string& yaml) {
        write_text_file(path(), yaml);
        return load_config(path());
    }
    std::filesystem::path path() const { return dir / "config.yaml"; }
    void write_dotenv(const std::string& text) { write_text_file(dir / ".env", text); }

    ScopedEnv env;
    TempDir dir;
};

// Returns the message of a ClipwellError; an exception of another type escapes and fails the test.
// "<no error>" stands for success and differs from the messages the tests expect, so a missing
// refusal shows up in the comparison.
std::string load_error(const std::function<void()>& load) {
    try {
        load();
    } catch (const ClipwellError& error) {
        return error.what();
    }
    return "<no error>";
}

// No file, an empty file and the empty values null, [], false, 0 and '' all count as nothing
// configured. The next test holds the counterpart: a non-empty list, text, 3 and true are refused.
TEST_F(ConfigTest, MissingEmptyOrCommentOnlyFileGivesDefaults) {
    for (const std::optional<std::string>& content :
         {std::optional<std::string>(), std::optional<std::string>(""),
          std::optional<std::string>("# nothing here\n"), std::optional<std::string>("~\n"),
          std::optional<std::string>("[]\n"), std::optional<std::string>("false\n"),
          std::optional<std::string>("0\n"), std::optional<std::string>("''\n")}) {
        SCOPED_TRACE(content ? "config.yaml [" + *content + "]" : std::string("no config.yaml"));
        // Makes the case without content really run without a file; remove() does not mind when
        // there is none.
        std::filesystem::remove(path());
        const Config config = content ? load(*content) : load_config(path());
        const Config defaults;
        EXPECT_EQ(config.api_key, "");
        EXPECT_EQ(config.region, "cn-beijing");
        EXPECT_EQ(config.proxy, std::nullopt);
        EXPECT_EQ(config.article_model, "qwen3.7-plus");
        EXPECT_EQ(config.whisper_model, "large-v3-turbo");
        EXPECT_EQ(config.whisper_device, "cuda");
        EXPECT_EQ(config.whisper_compute_type, "int8_float16");
        EXPECT_EQ(config.default_category, "视频笔记");
        EXPECT_EQ(config.default_images, 0);
        EXPECT_EQ(config.output_dir, "output");
        EXPECT_EQ(config.screenshot_crop_bottom, 0.25);
        // Without a workspace the address uses the shared host. With one, the workspace and region
        // become part of the host name, as later tests show.
        EXPECT_EQ(config.text_base_url(), "https://dashscope.aliyuncs.com/compatible-mode/v1");
    }
}

TEST_F(ConfigTest, NonMappingTopLevelIsRejectedNamingThePath) {
    const std::string expected = "配置文件必须是 YAML 对象：" + path().string();
    for (const std::string yaml : {"- a\n- b\n", "just text\n", "3\n", "true\n"}) {
        SCOPED_TRACE(yaml);
        EXPECT_EQ(load_error([&] { load(yaml); }), expected);
    }
}

TEST_F(ConfigTest, ScreenshotCropBottomTypesAndRange) {
    const std::string type_message = "截图裁剪比例必须是 0.0 到 0.49 之间的数值。";
    const std::string range_message = "截图裁剪比例必须在 0.0 到 0.49 之间。";
    struct Case {
        std::string value;
        std::optional<double> accepted;
        std::string message;
    };
    // A number outside the range, infinite or NaN gets the range message; anything that is not a
    // YAML number, including quoted digits and an empty value, gets the type message. NaN needs
    // its own case because every ordered comparison with it is false: a check for "below 0 or
    // above 0.49" would let it pass.
    const std::vector<Case> cases = {
        {"0", 0.0, ""},
        {"0.49", 0.49, ""},
        {"1e-1", 0.1, ""},
        {"0.5", {}, range_message},
        {"-0.1", {}, range_message},
        {".inf", {}, range_message},
        {".nan", {}, range_message},
        {"\"0.2\"", {}, type_message},
        {"'0.2'", {}, type_message},
        {"true", {}, type_message},
        {"", {}, type_message},
        {"~", {}, type_message},
        {"[0.2]", {}, type_message},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const std::string yaml = "screenshot_crop_bottom: " + c.value + "\n";
        if (c.accepted) {
            EXPECT_DOUBLE_EQ(load(yaml).screenshot_crop_bottom, *c.accepted);
        } else {
            EXPECT_EQ(load_error([&] { load(yaml); }), c.message);
        }
    }
}

// The list entry also holds a crop value out of range, so two refusals are possible and the one
// about the top level must come first.
TEST_F(ConfigTest, TopLevelCheckComesBeforeCropCheck) {
    EXPECT_EQ(load_error([&] { load("- screenshot_crop_bottom: 9\n"); }),
              "配置文件必须是 YAML 对象：" + path().string());
}

TEST_F(ConfigTest, EnvironmentOverridesFileEvenWhenEmpty) {
    // A variable set to nothing still counts as set: it blanks the key and switches the proxy off,
    // and the file's values are not used in its place.
    env.set("DASHSCOPE_API_KEY", "").set("PROXY", "");
    const Config config = load("api_key: sk-file\nproxy: http://file:1\nworkspace_id: ws-file\n");
    EXPECT_EQ(config.api_key, "");
    EXPECT_EQ(config.proxy, std::nullopt);
    // The workspace variable was unset by the fixture, so here the file's value stands.
    EXPECT_EQ(config.workspace_id, "ws-file");

    env.set("DASHSCOPE_WORKSPACE_ID", "ws-env").set("PROXY", "socks5://env:2");
    const Config overridden = load("workspace_id: ws-file\n");
    EXPECT_EQ(overridden.workspace_id, "ws-env");
    EXPECT_EQ(overridden.proxy, std::optional<std::string>("socks5://env:2"));
    // The file names no region, so the default cn-beijing is joined with the workspace from the
    // environment.
    EXPECT_EQ(overridden.text_base_url(), "https://ws-env.cn-beijing.maas.aliyuncs.com/compatible-mode/v1");
}

// An empty text and a missing value both become no proxy, not a proxy with an empty address.
TEST_F(ConfigTest, EmptyFileProxyMeansNone) {
    EXPECT_EQ(load("proxy: ''\n").proxy, std::nullopt);
    EXPECT_EQ(load("proxy:\n").proxy, std::nullopt);
    EXPECT_EQ(load("proxy: http://127.0.0.1:7890\n").proxy,
              std::optional<std::string>("http://127.0.0.1:7890"));
}

// One value from each source shows the order: the key comes from the process although .env and the
// file have one, the workspace from .env although the file has one, and the region from the file.
TEST_F(ConfigTest, DotenvFillsOnlyUndefinedVariablesAndBeatsTheFile) {
    env.set("DASHSCOPE_API_KEY", "sk-process");
    write_dotenv("DASHSCOPE_API_KEY=sk-dotenv\nexport DASHSCOPE_WORKSPACE_ID='ws-dotenv'\n");
    const Config config = load("api_key: sk-file\nworkspace_id: ws-file\nregion: cn-hangzhou\n");
    EXPECT_EQ(config.api_key, "sk-process");
    EXPECT_EQ(config.workspace_id, "ws-dotenv");
    EXPECT_EQ(config.text_base_url(), "https://ws-dotenv.cn-hangzhou.maas.aliyuncs.com/compatible-mode/v1");
}

TEST_F(ConfigTest, DotenvIsLoadedEvenWithoutYamlFile) {
    write_dotenv("CLIPWELL_TEST_ONLY_IN_DOTENV=yes\n");
    load_config(path());
    // Asking getenv shows that load_config changes the process environment itself and not just the
    // Config it returns.
    ASSERT_NE(std::getenv("CLIPWELL_TEST_ONLY_IN_DOTENV"), nullptr);
    EXPECT_STREQ(std::getenv("CLIPWELL_TEST_ONLY_IN_DOTENV"), "yes");
}

// Defined but empty is still defined, so .env must not fill it in.
TEST_F(ConfigTest, DotenvLeavesAVariableSetToNothingAlone) {
    env.set("CLIPWELL_TEST_ONLY_IN_DOTENV", "");
    write_dotenv("CLIPWELL_TEST_ONLY_IN_DOTENV=from-dotenv\n");
    load_config(path());
    ASSERT_NE(std::getenv("CLIPWELL_TEST_ONLY_IN_DOTENV"), nullptr);
    EXPECT_STREQ(std::getenv("CLIPWELL_TEST_ONLY_IN_DOTENV"), "");
}

// A fraction is cut off, not rounded, so 2.9 gives 2, and quoted digits are converted. A key
// without a value is an error, unlike a missing key, which gives 0.
TEST_F(ConfigTest, DefaultImagesConversion) {
    EXPECT_EQ(load("default_images: 2.9\n").default_images, 2);
    EXPECT_EQ(load("default_images: '3'\n").default_images, 3);
    EXPECT_EQ(load("default_images: 4\n").default_images, 4);
    EXPECT_THROW(load("default_images: many\n"), std::runtime_error);
    EXPECT_THROW(load("default_images:\n"), std::runtime_error);
}

TEST_F(ConfigTest, DefaultImagesOutsideTheWholeNumberRangeNamesTheSetting) {
    const std::string range = "配置项 default_images 超出整数范围：";
    const std::string finite = "配置项 default_images 必须是有限的数值：";
    struct Case {
        std::string name;
        std::string value;
        std::string message;
    };
    // 9223372036854775808.0 is 2^63, one more than the largest long long. That maximum itself
    // rounds to 2^63 as a double, so a plain "greater than the maximum" test on doubles would
    // accept it. The quoted big number keeps its digits in the message, while the unquoted one has
    // already become a double and reads 1e+20.
    const std::vector<Case> cases = {
        {"float far beyond", "1e30", range + "1e+30"},
        {"float far below", "-1e30", range + "-1e+30"},
        {"float just beyond", "9223372036854775808.0", range + "9.223372036854776e+18"},
        {"text beyond", "'99999999999999999999'", range + "99999999999999999999"},
        {"whole number beyond", "99999999999999999999", range + "1e+20"},
        {"negative text beyond", "'-9223372036854775809'", range + "-9223372036854775809"},
        {"not a number", ".nan", finite + "nan"},
        {"infinity", ".inf", finite + "inf"},
        {"negative infinity", "-.inf", finite + "-inf"},
        {"lowest whole number as text", "'-9223372036854775808'", ""},
        {"large float inside", "9.2e18", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string yaml = "default_images: " + c.value + "\n";
        // An empty message marks a value that must be accepted; the results are checked after the
        // loop.
        if (c.message.empty()) {
            EXPECT_NO_THROW(load(yaml));
        } else {
            EXPECT_EQ(load_error([&] { load(yaml); }), c.message);
        }
    }
    // The lowest value has no positive counterpart in long long, so reading the digits first and
    // negating afterwards would overflow.
    EXPECT_EQ(load("default_images: '-9223372036854775808'\n").default_images,
              std::numeric_limits<long long>::min());
    // 9.2e18 is exact as a double, so the converted number can be compared digit for digit.
    EXPECT_EQ(load("default_images: 9.2e18\n").default_images, 9'200'000'000'000'000'000LL);
}

TEST_F(ConfigTest, NumbersReadTheSameUnderACommaLocale) {
    clipwell::testing::ScopedLocale locale(clipwell::testing::COMMA_LOCALE);
    // Without the locale installed the checks would pass without testing anything, so the test is
    // reported as skipped.
    if (!locale.active()) GTEST_SKIP() << "locale " << clipwell::testing::COMMA_LOCALE << " is not installed";
    const Config config = load("screenshot_crop_bottom: 0.3\ndefault_images: 2.9\nregion: 1.5\n");
    EXPECT_EQ(config.screenshot_crop_bottom, 0.3);
    EXPECT_EQ(config.default_images, 2);
    EXPECT_EQ(config.region, "1.5");
    EXPECT_EQ(parse_yaml("f: 1.5e-3\n")["f"], 0.0015);
}

TEST_F(ConfigTest, TextSettingsAndServiceHostSettings) {
    // An unknown key is ignored without an error, and "~" in a path is kept as written, not
    // expanded on loading.
    const Config config =
        load("article_model: qwen-max\nimage_size: 1024*1024\nunknown_key: 1\noutput_dir: ~/notes\n");
    EXPECT_EQ(config.article_model, "qwen-max");
    EXPECT_EQ(config.image_size, "1024*1024");
    EXPECT_EQ(config.output_dir, "~/notes");

    env.set("CLIPWELL_MODEL_SERVICE_HOST", "127.0.0.1:8443");
    EXPECT_EQ(Config{}.text_base_url(), "https://127.0.0.1:8443/compatible-mode/v1");
    env.set("CLIPWELL_MODEL_SERVICE_HOST", "http://127.0.0.1:8080");
    EXPECT_EQ(Config{}.text_base_url(), "http://127.0.0.1:8080/compatible-mode/v1");
}

TEST_F(ConfigTest, PlainHttpServiceHostOnlyOnLoopback) {
    struct Case {
        const char* host;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"http://127.0.0.1:8080", true},
        {"http://127.45.6.7", true},
        {"http://localhost:8080", true},
        {"HTTP://LocalHost:1", true},
        {"http://[::1]:8080", true},
        {"http://[::1]", true},
        {"https://example.com", true},
        {"example.com:8443", true},
        {"http://example.com", false},
        {"http://10.0.0.1:8080", false},
        {"http://128.0.0.1", false},
        {"http://127.1", false},
        {"http://0177.0.0.1", false},
        {"http://127.0.0.1.example.com", false},
        {"http://localhost.example.com", false},
        {"http://127.0.0.1@example.com", false},
        {"http://example.com#@127.0.0.1", false},
        {"http://[::1]x.example.com", false},
        {"http://[::2]:80", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        env.set("CLIPWELL_MODEL_SERVICE_HOST", c.host);
        // The refusal comes when the address is asked for, so a default Config is enough and no
        // file is loaded.
        const std::string error = load_error([] { (void)Config{}.text_base_url(); });
        if (c.accepted) {
            EXPECT_EQ(error, "<no error>");
        } else {
            EXPECT_EQ(error,
                      std::string("CLIPWELL_MODEL_SERVICE_HOST 的地址 ") + c.host +
                          " 用的是明文 HTTP，密钥会不加密地发出。只有本机地址（127.0.0.0/8、::1、localhost）"
                          "可以用 http://，其他地址请改用 https://。");
        }
    }
}

// The first argument has three states: absent takes the configured proxy, empty switches it off,
// and a text replaces it.
TEST(ResolveProxy, CommandLineWinsAndEmptySwitchesOff) {
    Config config;
    config.proxy = "http://configured:1";
    EXPECT_EQ(resolve_proxy(std::nullopt, config), std::optional<std::string>("http://configured:1"));
    EXPECT_EQ(resolve_proxy(std::string(), config), std::nullopt);
    EXPECT_EQ(resolve_proxy(std::string("http://cli:2"), config), std::optional<std::string>("http://cli:2"));
}

TEST(Yaml, PlainScalarsAreTypedByTheCoreSchema) {
    const Json data = parse_yaml(
        "f: 0.2\nqs: \"0.2\"\nss: '0.2'\nb: true\nB: False\nn:\nt: ~\ni: 42\nneg: -7\nhex: 0x1F\noct: 0o17\n"
        "exp: 1e3\ninf: -.inf\nword: yes\nzh: 视频\ntagged: !!str 12\nfloat_tag: !!float 3\n"
        "big: 99999999999999999999\nbig_float: !!float 99999999999999999999\n");
    // Asks for the type itself, because an integer and a float of equal value compare as equal in
    // this JSON library. The quoted forms of the same digits must stay text.
    EXPECT_TRUE(data["f"].is_number_float());
    EXPECT_EQ(data["qs"], "0.2");
    EXPECT_EQ(data["ss"], "0.2");
    EXPECT_EQ(data["b"], true);
    EXPECT_EQ(data["B"], false);
    EXPECT_TRUE(data["n"].is_null());
    EXPECT_TRUE(data["t"].is_null());
    EXPECT_EQ(data["i"], 42);
    EXPECT_EQ(data["neg"], -7);
    // 0x1F is 16 + 15 = 31, and 0o17 is 8 + 7 = 15.
    EXPECT_EQ(data["hex"], 31);
    EXPECT_EQ(data["oct"], 15);
    EXPECT_EQ(data["exp"], 1000.0);
    EXPECT_TRUE(std::isinf(data["inf"].get<double>()));
    EXPECT_EQ(data["word"], "yes");  // YAML 1.1 booleans are texts in the core schema
    EXPECT_EQ(data["zh"], "视频");
    // An explicit tag beats the look of the value: 12 marked as a string stays text.
    EXPECT_EQ(data["tagged"], "12");
    EXPECT_EQ(data["float_tag"], 3.0);
    EXPECT_EQ(data["big"], 1e20);  // beyond 64 bits: the nearest double
    EXPECT_EQ(data["big_float"], 1e20);
}

// An unfamiliar tag is an error and is not dropped with its value kept. An empty document is no
// error and gives null.
TEST(Yaml, ForeignTagsAndBadSyntaxAreRefused) {
    EXPECT_THROW(parse_yaml("x: !!python/object:os.system ls\n"), std::runtime_error);
    EXPECT_THROW(parse_yaml("x: !custom 1\n"), std::runtime_error);
    EXPECT_THROW(parse_yaml("x: [1, 2\n"), std::runtime_error);
    EXPECT_TRUE(parse_yaml("").is_null());
}

TEST(Yaml, AliasCyclesAndExpansionBombsAreRefused) {
    // An alias inside its own anchor is a cycle; nested aliases grow tenfold per level.
    EXPECT_THROW(parse_yaml("base: &b {x: *b}\n"), std::runtime_error);
    // The first list has 10 entries and each further level holds ten aliases of the one before, so
    // level 1 expands to 100 entries and level 7 to 10^8, from a text of a few hundred characters.
    // The refusal has to come before such an expansion is built.
    std::string bomb = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
    for (int level = 1; level <= 7; ++level) {
        const std::string previous = "*a" + std::to_string(level - 1);
        bomb += "a" + std::to_string(level) + ": &a" + std::to_string(level) + " [";
        for (int i = 0; i < 10; ++i) bomb += (i ? ", " : "") + previous;
        bomb += "]\n";
    }
    EXPECT_THROW(parse_yaml(bomb), std::runtime_error);
    // Ordinary aliases must keep working, so the limits cannot simply forbid them.
    EXPECT_EQ(parse_yaml("a: &a [1, 2]\nb: *a\n")["b"], Json::array({1, 2}));
}

TEST(Dotenv, CommonConventions) {
    ScopedEnv env;
    env.set("CLIPWELL_TEST_BASE", "/base");
    // "\\n" in DOUBLE puts a backslash and an n into the text, which double quotes turn into a
    // line break, while MULTI holds a real line break inside its quotes. The last line is no
    // assignment and is skipped without an error.
    const auto parsed = parse_dotenv(
        "# comment\n"
        "PLAIN=value # trailing comment\n"
        "export EXPORTED=1\n"
        "SINGLE='literal ${CLIPWELL_TEST_BASE} # kept'\n"
        "DOUBLE=\"line\\nnext\"\n"
        "REF=${CLIPWELL_TEST_BASE}/sub\n"
        "EARLIER=${PLAIN}-x\n"
        "EMPTY=\n"
        "MULTI=\"a\nb\"\n"
        "not an assignment\n");
    // The pairs are compared in file order. Single quotes keep both the reference and the "#" as
    // written, and EARLIER gets "value-x" because PLAIN was stored without its trailing comment.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"PLAIN", "value"},
        {"EXPORTED", "1"},
        {"SINGLE", "literal ${CLIPWELL_TEST_BASE} # kept"},
        {"DOUBLE", "line\nnext"},
        {"REF", "/base/sub"},
        {"EARLIER", "value-x"},
        {"EMPTY", ""},
        {"MULTI", "a\nb"},
    };
    EXPECT_EQ(parsed, expected);
}

TEST(Dotenv, ReferencesTakeTheEnvironmentThenEarlierLinesThenTheirDefault) {
    ScopedEnv env;
    // Sets up the three states a reference can meet: a value, set but empty, and not set. The
    // default after ":-" applies to the last of these only; an empty variable stays empty.
    env.set("CLIPWELL_TEST_SET", "环境").set("CLIPWELL_TEST_EMPTY", "").unset("CLIPWELL_TEST_UNSET");
    struct Case {
        const char* name;
        const char* line;
        const char* value;
    };
    // In the nested-looking case the outer "${" is not followed by a name and stays text, the
    // inner reference is replaced, and the spare "}" remains, giving "${环境}". Names that start
    // with a digit, a missing brace, ":x" without the dash and a bare "$NAME" are left as they
    // stand.
    const Case cases[] = {
        {"environment beats default", "V=${CLIPWELL_TEST_SET:-d}", "环境"},
        {"set but empty is kept", "V=${CLIPWELL_TEST_EMPTY:-d}", ""},
        {"unset takes default", "V=${CLIPWELL_TEST_UNSET:-de fault}x", "de faultx"},
        {"unset without default is empty", "V=a${CLIPWELL_TEST_UNSET}b", "ab"},
        {"empty default", "V=${CLIPWELL_TEST_UNSET:-}", ""},
        {"adjacent and nested-looking", "V=${${CLIPWELL_TEST_SET}}${CLIPWELL_TEST_SET}", "${环境}环境"},
        {"malformed stay text", "V=${1X} ${CLIPWELL_TEST_SET ${CLIPWELL_TEST_SET:x} $CLIPWELL_TEST_SET ${",
         "${1X} ${CLIPWELL_TEST_SET ${CLIPWELL_TEST_SET:x} $CLIPWELL_TEST_SET ${"},
        {"unclosed default", "V=${CLIPWELL_TEST_UNSET:-abc", "${CLIPWELL_TEST_UNSET:-abc"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const auto parsed = parse_dotenv(std::string("E=early\n") + test.line + "\n");
        // Stops the test if the line was dropped, since parsed[1] would then read past the end.
        ASSERT_EQ(parsed.size(), 2u);
        EXPECT_EQ(parsed[1].second, test.value);
    }
    // E comes from the line above and has a value, so the default x is not used.
    EXPECT_EQ(parse_dotenv("E=early\nV=${E}-${E:-x}\n")[1].second, "early-early");
    // A name may not start with a digit, and such a line is dropped without an error; dots, dashes
    // and digits are accepted further on in a name.
    EXPECT_EQ(parse_dotenv("1BAD=x\nGOOD.name-1=y\n"),
              (std::vector<std::pair<std::string, std::string>>{{"GOOD.name-1", "y"}}));
}

}  // namespace
}  // namespace clipwell
