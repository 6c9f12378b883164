// A small in-process stand-in for the Node-API host: values, one pending
// exception slot, references, and per-function failure injection. It follows
// the host where the boundary depends on it: calls that run JavaScript refuse
// to start while an exception is pending, references only take objects, and
// missing call arguments read as undefined.
#pragma once

#include <node_api.h>

#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct napi_value__ {
  napi_valuetype type = napi_undefined;
  double number = 0;
  bool boolean = false;
  std::string text;  // a string's bytes, a function's name, an object's string form
  bool is_error = false;
  std::vector<std::pair<std::string, napi_value>> props;  // in insertion order
  napi_callback callback = nullptr;
  // How JSON.stringify and the function's `name` getter behave for this value.
  std::string json;
  napi_value stringify_throws = nullptr;
  napi_value name_throws = nullptr;

  napi_value get(const std::string& key) const {
    for (const auto& [k, v] : props) {
      if (k == key) return v;
    }
    return nullptr;
  }
};

struct napi_ref__ {
  napi_value value;
};

struct napi_callback_info__ {
  std::vector<napi_value> args;
};

struct napi_env__ {
  napi_env__();

  napi_value make(napi_valuetype type);
  napi_value string(std::string text);
  napi_value number(double d);
  napi_value boolean(bool b);
  napi_value object();
  napi_value error(std::string message);
  napi_value function(std::string name);
  napi_value undefined() { return undefined_; }

  // The `nth` call (from 1) of the named function returns `status`.
  void fail(const std::string& function, int nth, napi_status status) { failures[function][nth] = status; }
  // The injected status of this call, or napi_ok; counts the call.
  napi_status enter(const char* function);
  int calls(const std::string& function) const {
    auto it = counts.find(function);
    return it == counts.end() ? 0 : it->second;
  }

  // Takes the pending exception, if any.
  napi_value take_pending() { return std::exchange(pending, nullptr); }

  std::deque<napi_value__> heap;
  napi_value pending = nullptr;
  int live_refs = 0;
  napi_value global = nullptr;
  napi_value json_object = nullptr;
  napi_value stringify = nullptr;
  std::map<std::string, std::map<int, napi_status>> failures;
  std::map<std::string, int> counts;

 private:
  napi_value undefined_ = nullptr;
};

namespace fake {

// Calls a handler with the given arguments.
inline napi_value call(napi_env env, napi_callback handler, std::vector<napi_value> args) {
  napi_callback_info__ info{std::move(args)};
  return handler(env, &info);
}

// The property of an Error as text, or "<none>".
std::string prop_text(napi_value object, const std::string& key);

}  // namespace fake
