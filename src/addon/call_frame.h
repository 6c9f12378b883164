// The call frame: reading a call's arguments, converting them to native
// values, turning native results into JavaScript values, and throwing a
// CallError as a JavaScript exception.
//
// Every function runs on the JavaScript thread of `env` and returns its
// failure as a CallError; only throw_call_error raises anything in
// JavaScript, and it never replaces an exception that is already pending.
// Texts are copied out of JavaScript once, as UTF-8 with explicit length.
#pragma once

#include <node_api.h>

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "addon/call_error.h"
#include "common/result.h"

namespace talvern::addon {

template <typename T>
using CallResult = Result<T, CallError>;

inline constexpr std::size_t kMaxCallArgs = 5;
using CallArgs = std::array<napi_value, kMaxCallArgs>;

// The first `count` (at most kMaxCallArgs) arguments; missing ones are
// undefined, as the host fills them. The rest of the array stays null.
CallResult<CallArgs> read_call_args(napi_env env, napi_callback_info info, std::size_t count);

// Only a JavaScript string converts; zero bytes inside are kept.
CallResult<std::string> read_text_arg(napi_env env, napi_value value);

// As read_text_arg, into `buffer`, whose storage is kept from call to call:
// one host call when the text fits the buffer's room, a length query and a
// second read only when it may not have. The view is valid until `buffer`
// changes. Fails exactly as read_text_arg does.
CallResult<std::string_view> read_text_arg_into(napi_env env, napi_value value, std::string& buffer);

// Only a JavaScript number converts; NaN and the infinities are kept.
CallResult<double> read_number_arg(napi_env env, napi_value value);

CallResult<napi_value> make_text_result(napi_env env, std::string_view text);
// The same string for a line the add-on wrote; fails as make_text_result
// does. A line of ASCII bytes alone goes through the host's one-byte
// creation, which copies it without decoding.
CallResult<napi_value> make_line_result(napi_env env, std::string_view text);
CallResult<napi_value> make_bool_result(napi_env env, bool value);

// Wraps a caught exception (already cleared) as a GenericFailure holding a
// reference to it; its string form becomes the message.
CallError call_error_from_exception(napi_env env, napi_value exception);

// Leaves exactly one exception pending: the one already pending if any,
// else the CallError's own Error exception, else a plain Error with `code`.
// A PendingException status throws nothing.
void throw_call_error(napi_env env, CallError error);

}  // namespace talvern::addon
