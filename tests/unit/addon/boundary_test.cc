// The boundary against the fake host: registration, argument conversion,
// result creation and the throw step, including the host failures that real
// Node.js cannot be made to produce.
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "addon/call_error.h"
#include "addon/call_frame.h"
#include "addon/handlers.h"
#include "fake_napi.h"
#include "fresh_process.h"
#include "serialize/js_value_walker.h"
#include "serialize/json_text_path.h"

// Drives the addon's registration, argument readers, handlers and throw step through a fake
// environment in which a chosen call of a chosen Node-API function can be made to fail. Most tests
// register the module on an exports object, take a callback from it and run it with fake::call,
// then check the returned value, the pending exception and the call counts. The value walker is
// replaced by a definition that records its arguments in g_walker and writes a preset line, while
// the JSON text handlers are compared with direct calls to the serializer. Failure numbers count
// from the environment's creation or the last counts.clear(), so earlier calls on the same
// environment shift them.
extern "C" napi_value napi_register_module_v1(napi_env env, napi_value exports);

// Stands in for the JavaScript value walker, which needs a real host.
namespace {
// Works in both directions: a test sets throw_bad_alloc and line to steer the next walker call,
// and reads the other fields to see what that call received.
struct WalkerCall {
  int count = 0;
  // Owned copies, because the walker receives string views and the test reads the fields after the
  // handler has returned.
  std::string level, message, service;
  double timestamp = 0;
  napi_value metadata = nullptr;
  bool throw_bad_alloc = false;
  std::string line = "line";
} g_walker;
}  // namespace

namespace talvern::serialize {
// Has external linkage in talvern::serialize, outside the unnamed namespace, so that the handlers'
// calls link to it. The environment goes unused, so the walker adds nothing to the host's call
// counts.
void fast_serialize_into(napi_env, std::string_view level, std::string_view message, double timestamp,
                         std::string_view service, napi_value metadata, std::string& out) {
  // Counted before the possible throw, so a call that runs out of memory still shows up as made.
  ++g_walker.count;
  // Leaves before anything is recorded or written: the fields keep their earlier values and out is
  // untouched.
  if (g_walker.throw_bad_alloc) throw std::bad_alloc();
  g_walker.level = level;
  g_walker.message = message;
  g_walker.service = service;
  g_walker.timestamp = timestamp;
  g_walker.metadata = metadata;
  // Assigns instead of appending, so text already in out is replaced.
  out = g_walker.line;
}
}  // namespace talvern::serialize

namespace talvern::addon {
namespace {

using fake::prop_text;

// GoogleTest builds a new fixture for each test, so every test starts with its own host: zero call
// counts, no scheduled failures and nothing pending.
class Boundary : public ::testing::Test {
 protected:
  // g_walker is global and outlives the fixture, so a line or throw flag set by one test would
  // otherwise leak into the next.
  void SetUp() override { g_walker = WalkerCall{}; }

  // The pending exception as "code: message", or "<none>".
  std::string thrown() {
    napi_value e = env.take_pending();
    if (e == nullptr) return "<none>";
    return prop_text(e, "code") + ": " + prop_text(e, "message");
  }

  napi_env__ env;
  napi_env e = &env;
};

// A status number is an index into the name table, and the rest of the file relies on it: 1 is
// InvalidArg, 3 StringExpected, 6 NumberExpected and 9 GenericFailure.
TEST_F(Boundary, StatusNames) {
  const char* names[] = {"Ok", "InvalidArg", "ObjectExpected", "StringExpected", "NameExpected",
                         "FunctionExpected", "NumberExpected", "BooleanExpected", "ArrayExpected",
                         "GenericFailure", "PendingException", "Cancelled", "EscapeCalledTwice",
                         "HandleScopeMismatch", "CallbackScopeMismatch", "QueueFull", "Closing",
                         "BigintExpected", "DateExpected", "ArrayBufferExpected",
                         "DetachableArraybufferExpected", "WouldDeadlock", "NoExternalBuffersAllowed"};
  // s is both the array index and the status, so the order of the 23 names is itself under test.
  for (std::uint32_t s = 0; s <= 22; ++s) {
    EXPECT_EQ(status_name(s), names[s]);
    EXPECT_EQ(CallError(s, "").status(), s);
  }
  // 23 is the first number past the table. CallError does not keep such a number but stores 1024,
  // whose name is "Unknown".
  EXPECT_EQ(CallError(23u, "").status(), 1024u);
  EXPECT_EQ(CallError(999999u, "").status(), 1024u);
  EXPECT_EQ(status_name(1024), "Unknown");
  EXPECT_EQ(status_name(23), "Unknown");
}

// Registration hands back the same exports handle it was given and leaves no exception behind.
TEST_F(Boundary, RegistersTheFiveFunctionsInOrder) {
  napi_value exports = env.object();
  EXPECT_EQ(napi_register_module_v1(e, exports), exports);
  EXPECT_EQ(thrown(), "<none>");
  const char* names[] = {"ping", "fastSerialize", "configureNative", "fastSerializeFromJson",
                         "fastSerializeFromJsonDual"};
  // Must stop the test on a mismatch, since the loop below indexes five entries.
  ASSERT_EQ(exports->props.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(exports->props[i].first, names[i]);
    EXPECT_EQ(exports->props[i].second->type, napi_function);
    EXPECT_EQ(exports->props[i].second->text, names[i]);  // created with the exact length
  }
  // ping gives the same answer with no arguments and with three of mixed types.
  for (const auto& args : {std::vector<napi_value>{}, {env.number(1), env.string("x"), env.object()}}) {
    napi_value pong = fake::call(e, exports->get("ping")->callback, args);
    ASSERT_NE(pong, nullptr);
    EXPECT_EQ(pong->text, "pong");
  }
}

// Each row needs two host calls, one to create the function and one to set it on exports. After a
// failure the later functions are still created, but none of them reaches exports: when creation 3
// fails, five creations are counted and only ping and fastSerialize are exported.
TEST_F(Boundary, RegistrationFailuresReportTheFirstAndSkipTheRow) {
  const struct {
    const char* function;
    // Call numbers start at 1, and their order in the list does not matter: {4, 2} fails call 2
    // first, and the error for that row is the one expected.
    std::vector<int> failing_calls;
    napi_status status;
    const char* error;
    std::vector<std::string> exported;
  } cases[] = {
      {"napi_create_function", {2}, napi_generic_failure,
       "GenericFailure: Failed to register function `fast_serialize`", {"ping"}},
      {"napi_create_function", {1}, napi_invalid_arg, "InvalidArg: Failed to register function `ping`", {}},
      {"napi_create_function", {5}, napi_generic_failure,
       "GenericFailure: Failed to register function `fast_serialize_from_json_dual`",
       {"ping", "fastSerialize", "configureNative", "fastSerializeFromJson"}},
      {"napi_set_named_property", {2}, napi_invalid_arg, "InvalidArg: Failed to register export `fastSerialize`",
       {"ping"}},
      // The later failure cannot replace the first one's pending error.
      {"napi_create_function", {4, 2}, napi_generic_failure,
       "GenericFailure: Failed to register function `fast_serialize`", {"ping"}},
      {"napi_create_function", {3}, napi_cannot_run_js,  // newer than the name table
       "Unknown: Failed to register function `configure_native`", {"ping", "fastSerialize"}},
  };
  for (const auto& c : cases) {
    // A new host per case, because counts, scheduled failures and a pending exception would carry
    // over.
    napi_env__ host;
    for (int n : c.failing_calls) host.fail(c.function, n, c.status);
    napi_value exports = host.object();
    EXPECT_EQ(napi_register_module_v1(&host, exports), exports);
    napi_value error = host.take_pending();
    ASSERT_NE(error, nullptr) << c.error;
    EXPECT_TRUE(error->is_error);
    EXPECT_EQ(prop_text(error, "code") + ": " + prop_text(error, "message"), c.error);
    std::vector<std::string> exported;
    for (const auto& [k, v] : exports->props) exported.push_back(k);
    // Comparing whole lists checks the order and also that no later export slipped in.
    EXPECT_EQ(exported, c.exported) << c.error;
    // Every row was still tried.
    EXPECT_EQ(host.calls("napi_create_function"), 5) << c.error;
  }
}

// Some descriptions carry content as well as the type: numbers and booleans their string form,
// objects their JSON text, functions their name. The space before the closing backtick in "Number
// 42 " belongs to the message.
TEST_F(Boundary, TextArgumentDescriptions) {
  napi_value f = env.function("f");
  napi_value anon = env.function("");
  napi_value obj = env.object();
  // The fake JSON.stringify returns this text as it stands; it does not look at the object's
  // properties.
  obj->json = R"({"a":1})";
  const struct {
    napi_value value;
    const char* description;
  } cases[] = {
      {env.undefined(), "Undefined"},
      {env.make(napi_null), "Null"},
      {env.number(42), "Number 42 "},
      {env.number(1.5), "Number 1.5 "},
      {env.boolean(true), "Boolean true "},
      {obj, R"(Object {"a":1})"},
      {f, "function f(..) "},
      {anon, "function anonymous(..) "},
      {env.make(napi_symbol), "Symbol"},
      {env.make(napi_external), "External"},
      {env.make(napi_bigint), "Unknown"},
  };
  for (const auto& c : cases) {
    auto r = read_text_arg(e, c.value);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().status(), 3u);
    EXPECT_EQ(r.error().message(), std::string("Failed to convert JavaScript value `") + c.description +
                                       "` into a string");
  }
  // The reader reports failure through its result only. Turning that into a JavaScript exception
  // is left to the throw step.
  EXPECT_EQ(thrown(), "<none>");
}

// The explicit length 5 is needed: built from the bare literal, the string would end at the zero
// byte and hold only "a".
TEST_F(Boundary, TextArgumentKeepsZeroBytes) {
  auto r = read_text_arg(e, env.string(std::string("a\0b\xc3\xa9", 5)));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), std::string("a\0b\xc3\xa9", 5));
  // An empty string is a successful read, distinct from a failure.
  auto empty = read_text_arg(e, env.string(""));
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty.value(), "");
}

// Building the description takes host calls of its own, and when one fails its error is returned
// in place of the conversion error. Most rows keep the host's status, but a failed
// napi_get_undefined reports 9 although the host said napi_invalid_arg, which is 1.
TEST_F(Boundary, DescriptionFailuresReplaceTheConversionError) {
  const struct {
    const char* function;
    int nth;
    napi_status status;
    // Chooses the value to describe. For an object the two property lookups are JSON and then
    // stringify; for a function the lookup is its name.
    bool of_function;
    std::uint32_t want_status;
    const char* want_message;
  } cases[] = {
      {"napi_get_global", 1, napi_generic_failure, false, 9, "Get global object from Env failed"},
      {"napi_get_named_property", 1, napi_object_expected, false, 2, "get_named_property_unchecked error"},
      {"napi_get_named_property", 2, napi_invalid_arg, false, 1, "get_named_property_unchecked error"},
      {"napi_get_named_property", 1, napi_invalid_arg, true, 1, "get_named_property_unchecked error"},
      {"napi_get_undefined", 1, napi_invalid_arg, false, 9, "Get raw this failed"},
      {"napi_typeof", 1, napi_invalid_arg, false, 1, ""},
  };
  for (const auto& c : cases) {
    // Building the host and its values does not go through the counted functions, so nth counts
    // only the reader's own calls.
    napi_env__ host;
    host.fail(c.function, c.nth, c.status);
    napi_value value = c.of_function ? host.function("g") : host.object();
    auto r = read_text_arg(&host, value);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().status(), c.want_status) << c.function << c.nth;
    EXPECT_EQ(r.error().message(), c.want_message) << c.function << c.nth;
    // A failed status is not a thrown value, so there is no JavaScript exception for the error to
    // carry.
    EXPECT_FALSE(r.error().has_exception());
  }
}

// The first read call succeeds, so the value is already known to be a string. That is why the
// message names the type `String` and does not describe the value.
TEST_F(Boundary, SecondReadFailureIsWordedForTheNodeApiValue) {
  env.fail("napi_get_value_string_utf8", 2, napi_generic_failure);
  auto r = read_text_arg(e, env.string("abc"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().status(), 9u);
  EXPECT_EQ(r.error().message(), "Failed to convert Node-API value `String` into a string");
}

// Describing a value can run user code, which can throw. Such an exception replaces the conversion
// error and must reach the caller as the same object.
TEST_F(Boundary, ExceptionsRaisedWhileDescribingReachTheCaller) {
  // An Error thrown by JSON.stringify (a cycle) is thrown itself.
  napi_value cyclic = env.object();
  napi_value type_error = env.error("Converting circular structure to JSON");
  cyclic->stringify_throws = type_error;
  napi_value exports = env.object();
  napi_register_module_v1(e, exports);
  // The object stands where the level text belongs, so the handler tries to describe it and the
  // fake stringify throws.
  EXPECT_EQ(fake::call(e, exports->get("fastSerialize")->callback, {cyclic}), nullptr);
  // Compares handles, so a new error with the same message would not pass.
  EXPECT_EQ(env.take_pending(), type_error);

  // So is one thrown by a function's `name` getter.
  napi_value named = env.function("h");
  napi_value getter_error = env.error("no name");
  named->name_throws = getter_error;
  EXPECT_EQ(fake::call(e, exports->get("configureNative")->callback, {named}), nullptr);
  EXPECT_EQ(env.take_pending(), getter_error);

  // A thrown primitive cannot be referenced.
  napi_value throws_text = env.object();
  // The fake host refuses references to strings with napi_invalid_arg, hence status 1 below.
  throws_text->stringify_throws = env.string("boom");
  auto r = read_text_arg(e, throws_text);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().status(), 1u);
  EXPECT_EQ(r.error().message(), "Create Error reference failed");
  // The thrown text has been taken off the host even though it could not be kept, so it cannot
  // block later calls.
  EXPECT_EQ(env.pending, nullptr);
  EXPECT_EQ(env.live_refs, 0);
}

// Numbers are not coerced: the string "1" is refused, and the message names the type only, without
// the content.
TEST_F(Boundary, NumberArgument) {
  for (double d : {0.0, -1.5, 1e308}) {
    auto r = read_number_arg(e, env.number(d));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value(), d);
  }
  const struct {
    napi_value value;
    const char* type;
  } cases[] = {{env.string("1"), "String"}, {env.make(napi_bigint), "Unknown"}, {env.undefined(), "Undefined"},
               {env.object(), "Object"}};
  for (const auto& c : cases) {
    auto r = read_number_arg(e, c.value);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().status(), 6u);
    EXPECT_EQ(r.error().message(), std::string("Failed to convert Node-API value of type ") + c.type +
                                       " into a double");
  }
  // The cases above have already used up some napi_typeof calls, so the count plus one aims at the
  // next call, whatever its number.
  env.fail("napi_typeof", env.calls("napi_typeof") + 1, napi_invalid_arg);
  auto r = read_number_arg(e, env.string("x"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().status(), 1u);
  EXPECT_EQ(r.error().message(), "");
}

// Arguments are read from left to right, and the first failure ends the call before the walker
// runs.
TEST_F(Boundary, HandlersStopAtTheFirstBadArgument) {
  napi_value exports = env.object();
  napi_register_module_v1(e, exports);
  napi_callback fs = exports->get("fastSerialize")->callback;

  // The third argument is wrong as well, so an error about `Number 42 ` shows that the second was
  // reported and the third not reached.
  EXPECT_EQ(fake::call(e, fs, {env.string("info"), env.number(42), env.string("never read")}), nullptr);
  EXPECT_EQ(thrown(), "StringExpected: Failed to convert JavaScript value `Number 42 ` into a string");
  EXPECT_EQ(env.calls("napi_get_value_double"), 0);
  EXPECT_EQ(g_walker.count, 0);

  // Only three arguments are given; the bad number is reported, not the missing service after it.
  EXPECT_EQ(fake::call(e, fs, {env.string("a"), env.string("b"), env.string("5")}), nullptr);
  EXPECT_EQ(thrown(), "NumberExpected: Failed to convert Node-API value of type String into a double");

  // Without the callback info there are no arguments to read, so this failure comes before any
  // conversion.
  env.fail("napi_get_cb_info", env.calls("napi_get_cb_info") + 1, napi_invalid_arg);
  EXPECT_EQ(fake::call(e, fs, {}), nullptr);
  EXPECT_EQ(thrown(), "InvalidArg: Failed to initialize napi function call.");
  EXPECT_EQ(g_walker.count, 0);
}

TEST_F(Boundary, FastSerializeHandsItsArgumentsOver) {
  napi_value exports = env.object();
  napi_register_module_v1(e, exports);
  napi_callback fs = exports->get("fastSerialize")->callback;
  napi_value meta = env.object();
  // The sixth argument is one more than the handler takes and must change nothing.
  napi_value line = fake::call(e, fs, {env.string(std::string("l\0v", 3)), env.string(""), env.number(-2.5),
                                       env.string("svc"), meta, env.string("ignored")});
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->text, "line");
  EXPECT_EQ(g_walker.level, std::string("l\0v", 3));
  EXPECT_EQ(g_walker.message, "");
  EXPECT_EQ(g_walker.timestamp, -2.5);
  EXPECT_EQ(g_walker.service, "svc");
  // The metadata arrives as the handle itself, neither converted nor copied.
  EXPECT_EQ(g_walker.metadata, meta);

  // Four arguments are enough: the metadata reads as undefined.
  ASSERT_NE(fake::call(e, fs, {env.string("a"), env.string("b"), env.number(1), env.string("c")}), nullptr);
  // The previous call left meta in this field, so the check also shows that the field was written
  // again. Comparing handles works because the host has a single undefined value.
  EXPECT_EQ(g_walker.metadata, env.undefined());
  EXPECT_EQ(thrown(), "<none>");
}

TEST_F(Boundary, JsonTextHandlersReturnTheWorksLines) {
  napi_value exports = env.object();
  napi_register_module_v1(e, exports);
  // An ASCII line and one with other characters take different ways into
  // a JavaScript string; both give the line.
  for (const std::string meta : {R"({"a":1})", "{\"a\":\"\xC3\xA9\"}"}) {
    std::vector<napi_value> args = {env.string("info"), env.string("m"), env.number(0), env.string("s"),
                                    env.string(meta)};
    napi_value single = fake::call(e, exports->get("fastSerializeFromJson")->callback, args);
    ASSERT_NE(single, nullptr);
    // The expected line comes from calling the serializer with the same inputs, so this test
    // covers the passage through the boundary and not the line's format.
    EXPECT_EQ(single->text, serialize::fast_serialize_from_json("info", "m", 0, "s", meta));

    napi_value dual = fake::call(e, exports->get("fastSerializeFromJsonDual")->callback, args);
    ASSERT_NE(dual, nullptr);
    const auto lines = serialize::fast_serialize_from_json_dual("info", "m", 0, "s", meta);
    // The order counts too: masked is set before raw.
    ASSERT_EQ(dual->props.size(), 2u);
    EXPECT_EQ(dual->props[0].first, "masked");
    EXPECT_EQ(dual->props[0].second->text, lines.masked);
    EXPECT_EQ(dual->props[1].first, "raw");
    EXPECT_EQ(dual->props[1].second->text, lines.raw);
  }

  std::vector<napi_value> args = {env.string("info"), env.string("m"), env.number(0), env.string("s"),
                                  env.string("{}")};

  // The metadata text is the fifth text argument.
  args[4] = env.undefined();
  EXPECT_EQ(fake::call(e, exports->get("fastSerializeFromJson")->callback, args), nullptr);
  EXPECT_EQ(thrown(), "StringExpected: Failed to convert JavaScript value `Undefined` into a string");
}

// Each row lets the handler do its work and then fails one host call that builds the result. The
// handler must return null and leave a coded error pending.
TEST_F(Boundary, ResultCreationFailuresAreThrown) {
  const struct {
    const char* handler;
    const char* function;
    int nth;
    const char* error;
    // Used by the rows that leave it out. The last row needs a non-ASCII key so that its line goes
    // through the UTF-8 creation.
    const char* metadata = "{}";
  } cases[] = {
      {"ping", "napi_create_string_utf8", 1,
       "GenericFailure: Failed to convert native text into a JavaScript string"},
      // An ASCII line is made as Latin-1, any other as UTF-8: both fail alike.
      {"fastSerialize", "napi_create_string_latin1", 1,
       "GenericFailure: Failed to convert native text into a JavaScript string"},
      {"fastSerialize \u00e9", "napi_create_string_utf8", 1,
       "GenericFailure: Failed to convert native text into a JavaScript string"},
      {"configureNative", "napi_get_boolean", 1,
       "GenericFailure: Failed to convert native boolean into a JavaScript value"},
      {"fastSerializeFromJsonDual", "napi_create_object", 1, "GenericFailure: "},
      {"fastSerializeFromJsonDual", "napi_set_named_property", 1,
       "GenericFailure: Failed to set property with field `masked`"},
      {"fastSerializeFromJsonDual", "napi_set_named_property", 2,
       "GenericFailure: Failed to set property with field `raw`"},
      // Lines of ASCII bytes alone are made through the one-byte creation,
      // others through the UTF-8 one; either failure is the same error.
      {"fastSerializeFromJson", "napi_create_string_latin1", 1,
       "GenericFailure: Failed to convert native text into a JavaScript string"},
      {"fastSerializeFromJson", "napi_create_string_utf8", 1,
       "GenericFailure: Failed to convert native text into a JavaScript string", "{\"\u00e9\":1}"},
  };
  for (const auto& c : cases) {
    napi_env__ host;
    napi_value exports = host.object();
    napi_register_module_v1(&host, exports);
    // Registration has already used five napi_set_named_property calls. Without this reset, a
    // failure set for call 1 or 2 would not be reached.
    host.counts.clear();
    host.fail(c.function, c.nth, napi_generic_failure);
    std::vector<napi_value> args = {host.string("info"), host.string("m"), host.number(0), host.string("s"),
                                    host.string(c.metadata)};
    // "fastSerialize <line>": the walker writes that line.
    const std::string handler(c.handler);
    const std::size_t space = handler.find(' ');
    // Set on every round, since g_walker would otherwise keep the non-ASCII line from an earlier
    // row.
    g_walker.line = space == std::string::npos ? "line" : handler.substr(space + 1);
    EXPECT_EQ(fake::call(&host, exports->get(handler.substr(0, space))->callback, args), nullptr)
        << c.handler << " " << c.function << " " << c.error;
    napi_value error = host.take_pending();
    ASSERT_NE(error, nullptr) << c.error;
    EXPECT_EQ(prop_text(error, "code") + ": " + prop_text(error, "message"), c.error);
    if (std::string(c.error).find("`masked`") != std::string::npos) {
      EXPECT_EQ(host.calls("napi_set_named_property"), 1);  // raw is never set without masked
    }
  }
}

// The dual's lines are equal unless the configuration hides something: then
// one string is made, and it is both.
TEST_F(Boundary, DualLinesThatAreEqualShareOneString) {
  // Handle equality proves the sharing, and the creation count proves that no second string was
  // made and dropped. The two metadata texts cover the Latin-1 and the UTF-8 creation.
  napi_value exports = env.object();
  napi_register_module_v1(e, exports);
  for (const char* metadata : {"{\"a\":1}", "{\"\u00e9\":1}"}) {
    // Needed for the second round, which would otherwise add to the first round's count.
    env.counts.clear();
    std::vector<napi_value> args = {env.string("info"), env.string("m"), env.number(0), env.string("s"),
                                    env.string(metadata)};
    napi_value result = fake::call(e, exports->get("fastSerializeFromJsonDual")->callback, args);
    ASSERT_NE(result, nullptr) << thrown();
    EXPECT_EQ(result->get("masked"), result->get("raw")) << metadata;
    EXPECT_EQ(env.calls("napi_create_string_latin1") + env.calls("napi_create_string_utf8"), 1) << metadata;
  }
}

// Lines that differ are two strings, and a failure to make the second (the
// raw line) is thrown. Run in a process of its own: it installs a
// configuration, which lasts as long as the process.
int raw_line_failure_scenario() {
  napi_env__ host;
  napi_value exports = host.object();
  napi_register_module_v1(&host, exports);
  // Hiding the field k makes the masked and raw lines differ for metadata that contains k, so two
  // strings have to be created.
  napi_value installed = fake::call(&host, exports->get("configureNative")->callback,
                                   {host.string("{\"sensitiveFields\":[\"k\"]}")});
  SCENARIO_CHECK(installed != nullptr && installed->boolean);
  const struct {
    const char* function;
    const char* metadata;
  } cases[] = {{"napi_create_string_latin1", "{\"k\":1}"}, {"napi_create_string_utf8", "{\"k\":1,\"\u00e9\":1}"}};
  for (const auto& c : cases) {
    host.counts.clear();
    host.fail(c.function, 2, napi_generic_failure);
    std::vector<napi_value> args = {host.string("info"), host.string("m"), host.number(0), host.string("s"),
                                    host.string(c.metadata)};
    SCENARIO_CHECK(fake::call(&host, exports->get("fastSerializeFromJsonDual")->callback, args) == nullptr);
    // Taking the error also clears it, so the next round starts with nothing pending.
    napi_value error = host.take_pending();
    SCENARIO_CHECK(error != nullptr);
    SCENARIO_CHECK(prop_text(error, "code") + ": " + prop_text(error, "message") ==
                   "GenericFailure: Failed to convert native text into a JavaScript string");
  }
  return 0;
}

TEST(BoundaryFreshProcess, RawLineCreationFailuresAreThrown) {
  talvern::unit::in_fresh_process(raw_line_failure_scenario);
}

// A C++ exception must not leave a Node-API callback, so the handler has to turn std::bad_alloc
// into a pending JavaScript error and return null.
TEST_F(Boundary, MemoryExhaustionBecomesAJavaScriptError) {
  napi_value exports = env.object();
  napi_register_module_v1(e, exports);
  g_walker.throw_bad_alloc = true;
  EXPECT_EQ(fake::call(e, exports->get("fastSerialize")->callback,
                       {env.string("a"), env.string("b"), env.number(1), env.string("c")}),
            nullptr);
  EXPECT_EQ(thrown(), "GenericFailure: Out of memory");
}

TEST_F(Boundary, ThrowStep) {
  // A pending exception wins over the new error.
  napi_value first = env.error("first");
  // Set directly, without napi_throw, so that only the step under test touches the host.
  env.pending = first;
  throw_call_error(e, CallError(napi_string_expected, "second"));
  EXPECT_EQ(env.take_pending(), first);

  // PendingException throws nothing of its own.
  throw_call_error(e, CallError(napi_pending_exception, "ignored"));
  EXPECT_EQ(env.pending, nullptr);

  // A caught Error is thrown itself; a caught non-Error becomes a plain
  // GenericFailure with its string form as the message.
  napi_value caught = env.error("bad");
  // The caught value is held through a reference until it is thrown, which the live_refs check
  // further down relies on.
  throw_call_error(e, call_error_from_exception(e, caught));
  EXPECT_EQ(env.take_pending(), caught);
  napi_value plain = env.object();
  // The fake's string coercion returns this text for an object.
  plain->text = "[object Object]";
  throw_call_error(e, call_error_from_exception(e, plain));
  napi_value thrown_value = env.take_pending();
  ASSERT_NE(thrown_value, nullptr);
  EXPECT_NE(thrown_value, plain);
  EXPECT_TRUE(thrown_value->is_error);
  EXPECT_EQ(prop_text(thrown_value, "code"), "GenericFailure");
  EXPECT_EQ(prop_text(thrown_value, "message"), "[object Object]");
  // Zero after both paths: the references are released whether the caught value was thrown itself
  // or replaced.
  EXPECT_EQ(env.live_refs, 0);

  // A CallError dropped without being thrown releases its reference.
  { CallError dropped = call_error_from_exception(e, caught); EXPECT_TRUE(dropped.has_exception()); }
  EXPECT_EQ(env.live_refs, 0);
  EXPECT_EQ(env.pending, nullptr);
}

}  // namespace
}  // namespace talvern::addon
