// The fake host's Node-API functions, as far as the boundary calls them.
#include "fake_napi.h"

#include <charconv>
#include <cstring>

// Implements a small Node-API host on plain C++ objects, with values kept in the environment's
// heap and a thrown value in pending. Every API function first goes through enter, which counts
// the call and may return a status scheduled for that call number before any result is written.
// The constructor links global, JSON and stringify, so a lookup by name ends at the one function
// object that napi_call_function accepts. The value-making methods skip enter, so tests can build
// arguments without shifting the call numbers.
napi_env__::napi_env__() {
  // Made once, so that undefined handles can be compared by address.
  undefined_ = make(napi_undefined);
  global = object();
  json_object = object();
  stringify = function("stringify");
  global->props.emplace_back("JSON", json_object);
  json_object->props.emplace_back("stringify", stringify);
}

// The handle is the address of the heap element, so heap must be a container whose elements stay
// in place as it grows.
napi_value napi_env__::make(napi_valuetype type) {
  heap.emplace_back();
  heap.back().type = type;
  return &heap.back();
}
napi_value napi_env__::string(std::string text) {
  napi_value v = make(napi_string);
  v->text = std::move(text);
  return v;
}
napi_value napi_env__::number(double d) {
  napi_value v = make(napi_number);
  v->number = d;
  return v;
}
napi_value napi_env__::boolean(bool b) {
  napi_value v = make(napi_boolean);
  v->boolean = b;
  return v;
}
napi_value napi_env__::object() { return make(napi_object); }
napi_value napi_env__::error(std::string message) {
  napi_value v = make(napi_object);
  v->is_error = true;
  v->text = "Error: " + message;
  // The text above must be built first, because this moves the message away. The property holds
  // the bare message, while text holds the "Error: " form that string coercion returns.
  v->props.emplace_back("message", string(std::move(message)));
  return v;
}
napi_value napi_env__::function(std::string name) {
  napi_value v = make(napi_function);
  // For a function, text is its name, which napi_get_named_property returns for "name".
  v->text = std::move(name);
  return v;
}

// Call numbers start at 1 and failing calls count too. With a failure scheduled for call 2, call 1
// passes, call 2 fails and call 3 passes again.
napi_status napi_env__::enter(const char* function) {
  int n = ++counts[function];
  auto f = failures.find(function);
  if (f == failures.end()) return napi_ok;
  auto s = f->second.find(n);
  return s == f->second.end() ? napi_ok : s->second;
}

std::string fake::prop_text(napi_value object, const std::string& key) {
  if (object == nullptr) return "<none>";
  napi_value v = object->get(key);
  return v != nullptr && v->type == napi_string ? v->text : "<none>";
}

// Functions that may run JavaScript refuse to start while an exception is
// pending, as the host's do.
#define FAKE_ENTER(name)                                  \
  if (napi_status s = env->enter(name); s != napi_ok) return s
// The scheduled status is tested before the pending exception, and a refused call has already been
// counted.
#define FAKE_ENTER_JS(name)                                              \
  FAKE_ENTER(name);                                                      \
  if (env->pending != nullptr) return napi_pending_exception

extern "C" {

napi_status napi_get_cb_info(napi_env env, napi_callback_info info, size_t* argc, napi_value* argv,
                             napi_value* this_arg, void** data) {
  FAKE_ENTER("napi_get_cb_info");
  if (argv != nullptr) {
    // *argc is the capacity on entry and the number of arguments given on return. With room for 5
    // and 4 given, slot 4 becomes undefined and *argc becomes 4; arguments beyond the capacity are
    // not written.
    for (size_t i = 0; i < *argc; ++i) argv[i] = i < info->args.size() ? info->args[i] : env->undefined();
  }
  *argc = info->args.size();
  if (this_arg != nullptr) *this_arg = env->undefined();
  if (data != nullptr) *data = nullptr;
  return napi_ok;
}

napi_status napi_get_value_string_utf8(napi_env env, napi_value value, char* buf, size_t bufsize,
                                       size_t* result) {
  FAKE_ENTER("napi_get_value_string_utf8");
  if (value->type != napi_string) return napi_string_expected;
  // A null buffer asks for the length alone, in bytes and without the terminator.
  if (buf == nullptr) {
    *result = value->text.size();
    return napi_ok;
  }
  // Keeps one byte for the terminator: "abc" fits a buffer of 4 but is cut to "ab" in one of 3.
  // bufsize must be at least 1, since the subtraction is unsigned.
  size_t n = value->text.size() < bufsize - 1 ? value->text.size() : bufsize - 1;
  std::memcpy(buf, value->text.data(), n);
  buf[n] = '\0';
  if (result != nullptr) *result = n;
  return napi_ok;
}

napi_status napi_get_value_double(napi_env env, napi_value value, double* result) {
  FAKE_ENTER("napi_get_value_double");
  if (value->type != napi_number) return napi_number_expected;
  *result = value->number;
  return napi_ok;
}

napi_status napi_typeof(napi_env env, napi_value value, napi_valuetype* result) {
  FAKE_ENTER("napi_typeof");
  *result = value->type;
  return napi_ok;
}

napi_status napi_coerce_to_string(napi_env env, napi_value value, napi_value* result) {
  FAKE_ENTER_JS("napi_coerce_to_string");
  switch (value->type) {
    case napi_number: {
      char buf[32];
      // std::to_chars gives the shortest form that reads back as the same number, such as 42 or
      // 1.5. It writes no terminator, so the string is built from the range.
      auto end = std::to_chars(buf, buf + sizeof buf, value->number).ptr;
      *result = env->string(std::string(buf, end));
      break;
    }
    case napi_boolean: *result = env->string(value->boolean ? "true" : "false"); break;
    case napi_string: *result = value; break;
    // The other types return their text field, so a test sets that field to choose an object's
    // string form.
    default: *result = env->string(value->text); break;
  }
  return napi_ok;
}

napi_status napi_get_global(napi_env env, napi_value* result) {
  FAKE_ENTER("napi_get_global");
  *result = env->global;
  return napi_ok;
}

napi_status napi_get_named_property(napi_env env, napi_value object, const char* name, napi_value* result) {
  FAKE_ENTER_JS("napi_get_named_property");
  // A function's name is not kept in props, so it is answered here, and this is also where a
  // throwing name getter is played.
  if (object->type == napi_function && std::strcmp(name, "name") == 0) {
    if (object->name_throws != nullptr) {
      env->pending = object->name_throws;
      return napi_pending_exception;
    }
    *result = env->string(object->text);
    return napi_ok;
  }
  // A missing property is no failure: the result is undefined with napi_ok, as in JavaScript.
  napi_value v = object->get(name);
  *result = v != nullptr ? v : env->undefined();
  return napi_ok;
}

napi_status napi_get_undefined(napi_env env, napi_value* result) {
  FAKE_ENTER("napi_get_undefined");
  *result = env->undefined();
  return napi_ok;
}

napi_status napi_call_function(napi_env env, napi_value, napi_value func, size_t argc, const napi_value* argv,
                               napi_value* result) {
  FAKE_ENTER_JS("napi_call_function");
  // Only the JSON.stringify object made by the constructor can be called, and with exactly one
  // argument.
  if (func != env->stringify || argc != 1) return napi_generic_failure;
  if (argv[0]->stringify_throws != nullptr) {
    env->pending = argv[0]->stringify_throws;
    return napi_pending_exception;
  }
  *result = env->string(argv[0]->json);
  return napi_ok;
}

// The length is used as given, so zero bytes are kept and callers must pass the real byte count.
napi_status napi_create_string_utf8(napi_env env, const char* str, size_t length, napi_value* result) {
  FAKE_ENTER("napi_create_string_utf8");
  *result = env->string(std::string(str, length));
  return napi_ok;
}

napi_status napi_create_string_latin1(napi_env env, const char* str, size_t length, napi_value* result) {
  FAKE_ENTER("napi_create_string_latin1");
  std::string text;
  for (size_t i = 0; i < length; ++i) {
    const auto c = static_cast<unsigned char>(str[i]);
    // Text is stored as UTF-8, so a Latin-1 byte from 0x80 up becomes two bytes: 0xE9 gives 0xC3
    // 0xA9.
    if (c < 0x80) {
      text += static_cast<char>(c);
    } else {  // the character of that code, as UTF-8
      text += static_cast<char>(0xC0 | (c >> 6));
      text += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  *result = env->string(std::move(text));
  return napi_ok;
}

napi_status napi_get_boolean(napi_env env, bool value, napi_value* result) {
  FAKE_ENTER("napi_get_boolean");
  *result = env->boolean(value);
  return napi_ok;
}

napi_status napi_is_exception_pending(napi_env env, bool* result) {
  FAKE_ENTER("napi_is_exception_pending");
  *result = env->pending != nullptr;
  return napi_ok;
}

napi_status napi_get_and_clear_last_exception(napi_env env, napi_value* result) {
  FAKE_ENTER("napi_get_and_clear_last_exception");
  napi_value e = env->take_pending();
  *result = e != nullptr ? e : env->undefined();
  return napi_ok;
}

napi_status napi_create_reference(napi_env env, napi_value value, uint32_t, napi_ref* result) {
  FAKE_ENTER("napi_create_reference");
  // Numbers, strings and other primitives cannot be referenced, which is how a thrown string leads
  // to a failed reference in the tests.
  if (value->type != napi_object && value->type != napi_function && value->type != napi_symbol) {
    return napi_invalid_arg;
  }
  *result = new napi_ref__{value};
  // Paired with the decrement in napi_delete_reference; a test that ends above zero has leaked a
  // reference.
  ++env->live_refs;
  return napi_ok;
}

napi_status napi_get_reference_value(napi_env env, napi_ref ref, napi_value* result) {
  FAKE_ENTER("napi_get_reference_value");
  *result = ref->value;
  return napi_ok;
}

napi_status napi_delete_reference(napi_env env, napi_ref ref) {
  FAKE_ENTER("napi_delete_reference");
  delete ref;
  --env->live_refs;
  return napi_ok;
}

napi_status napi_is_error(napi_env env, napi_value value, bool* result) {
  FAKE_ENTER("napi_is_error");
  *result = value->is_error;
  return napi_ok;
}

napi_status napi_create_error(napi_env env, napi_value code, napi_value msg, napi_value* result) {
  FAKE_ENTER("napi_create_error");
  napi_value e = env->error(msg->text);
  // Added next to the message that error() has set, so prop_text can read both.
  e->props.emplace_back("code", code);
  *result = e;
  return napi_ok;
}

// Refuses while an exception is pending, so the first thrown value is kept.
napi_status napi_throw(napi_env env, napi_value error) {
  FAKE_ENTER_JS("napi_throw");
  env->pending = error;
  return napi_ok;
}

napi_status napi_create_function(napi_env env, const char* utf8name, size_t length, napi_callback cb, void*,
                                 napi_value* result) {
  FAKE_ENTER("napi_create_function");
  napi_value f = env->function(std::string(utf8name, length));
  f->callback = cb;
  *result = f;
  return napi_ok;
}

napi_status napi_set_named_property(napi_env env, napi_value object, const char* utf8name, napi_value value) {
  FAKE_ENTER_JS("napi_set_named_property");
  // Appends without looking for an existing name. The order of props is therefore the order of the
  // calls, which the export tests compare.
  object->props.emplace_back(utf8name, value);
  return napi_ok;
}

napi_status napi_create_object(napi_env env, napi_value* result) {
  FAKE_ENTER("napi_create_object");
  *result = env->object();
  return napi_ok;
}

// Runs no script: the module entry's compiled helpers fail to build, and the
// boundary keeps its Node-API ways.
napi_status napi_run_script(napi_env env, napi_value, napi_value*) {
  FAKE_ENTER_JS("napi_run_script");
  return napi_generic_failure;
}

// Reports success but neither stores nor runs the hook.
napi_status napi_add_env_cleanup_hook(napi_env env, void (*)(void*), void*) {
  FAKE_ENTER("napi_add_env_cleanup_hook");
  return napi_ok;
}

}  // extern "C"
