/*
 * Implements the header, cookie and connection-spec helpers that the user agent builds its
 * requests from. Text is cut and compared as views, and copied only where a result must outlive
 * its source. A cookie's round trip is `Absorb`, which stores the pair of a Set-Cookie value, then
 * `ToHeader`, which joins the stored pairs for the next request. The store locks inside each of
 * its operations, so threads may share it, but two calls in a row are not one atomic step.
 */
#include <strings.h>

#include <algorithm>
#include <cctype>

#include "http_fields.h"
#include "lindrel/exception.h"
#include "quelo/http.h"

namespace Lindrel::Http {
namespace {

// The sizes are compared first, as views need not end in NUL and the comparison must stay within
// both.
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string_view Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The characters of a token (RFC 9110, 5.6.2).
bool IsTokenChar(char c) {
  // `isalnum` is undefined for negative values, which a plain char above 127 may have.
  const auto byte = static_cast<unsigned char>(c);
  return std::isalnum(byte) != 0 || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

}  // namespace

bool IsWritableField(std::string_view name, std::string_view value) {
  // The explicit length of 3 keeps the NUL in the set; a view made from the bare literal would end
  // before it.
  return !name.empty() && std::all_of(name.begin(), name.end(), IsTokenChar) &&
         value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

void Headers::Add(std::string name, std::string value) {
  fields_.emplace_back(std::move(name), std::move(value));
}

// The first of several equal names wins. The view points into this object and holds only until the
// fields change.
std::optional<std::string_view> Headers::Find(std::string_view name) const {
  for (const auto& [fieldName, value] : fields_) {
    if (SameName(fieldName, name)) {
      return std::string_view(value);
    }
  }
  return std::nullopt;
}

std::string_view HttpRequest::GetPath() const {
  const std::string_view whole(target);
  // Without a '?' `find` gives npos and the whole target stays; "/sdk?x=1" gives "/sdk".
  return whole.substr(0, whole.find('?'));
}

std::optional<std::string> HttpRequest::FindCookie(std::string_view name) const {
  for (const auto& [fieldName, value] : headers.All()) {
    if (!SameName(fieldName, "Cookie")) {
      continue;
    }
    std::string_view rest(value);
    // For "a=1; b=2" the first round cuts off "a=1" and leaves " b=2", whose blank `Trim` removes.
    // A piece without '=' is skipped.
    while (!rest.empty()) {
      const size_t end = rest.find(';');
      const std::string_view pair = Trim(rest.substr(0, end));
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      const size_t equals = pair.find('=');
      // Unlike the field's name, a cookie's name is compared with case.
      if (equals != std::string_view::npos && Trim(pair.substr(0, equals)) == name) {
        return std::string(Trim(pair.substr(equals + 1)));
      }
    }
  }
  return std::nullopt;
}

std::optional<std::string> CookieStore::Get(std::string_view name) const {
  const std::lock_guard lock(mutex_);
  const auto found = cookies_.find(name);
  // Returns a copy, as the stored string may change once the lock is released.
  return found == cookies_.end() ? std::nullopt : std::optional<std::string>(found->second);
}

void CookieStore::Set(std::string name, std::string value) {
  const std::lock_guard lock(mutex_);
  cookies_[std::move(name)] = std::move(value);
}

std::string CookieStore::ToHeader() const {
  const std::lock_guard lock(mutex_);
  std::string header;
  for (const auto& [name, value] : cookies_) {
    if (!header.empty()) {
      header += "; ";
    }
    header += name;
    header += '=';
    header += value;
  }
  return header;
}

void CookieStore::Absorb(std::string_view setCookie) {
  // Only the part before the first ';' counts: "sid=abc; Path=/" stores "abc" under "sid".
  const std::string_view pair = Trim(setCookie.substr(0, setCookie.find(';')));
  const size_t equals = pair.find('=');
  if (equals == std::string_view::npos || Trim(pair.substr(0, equals)).empty()) {
    return;
  }
  // `Set` takes the lock, so this method must not hold it.
  Set(std::string(Trim(pair.substr(0, equals))), std::string(Trim(pair.substr(equals + 1))));
}

Ref<CookieStore> CreateCookieStore() { return MakeRef<CookieStore>(); }

Ref<ConnectionSpec> CreateTCPConnectionSpec(std::string host, uint16_t port, bool ssl) {
  if (ssl) {
    throw InvalidArgumentException("This runtime's HTTP client speaks no SSL");
  }
  if (host != "localhost" && !host.starts_with("127.") && host != "::1") {
    throw InvalidArgumentException("The HTTP client connects to the local host only, not to " + host);
  }
  return MakeRef<ConnectionSpec>(std::move(host), port, std::string());
}

Ref<ConnectionSpec> CreatePipeConnectionSpec(std::string path) {
  // An empty path is what marks a TCP spec, so a pipe spec without one would be taken for TCP.
  if (path.empty()) {
    throw InvalidArgumentException("A pipe connection needs a path");
  }
  return MakeRef<ConnectionSpec>(std::string(), 0, std::move(path));
}

}  // namespace Lindrel::Http
