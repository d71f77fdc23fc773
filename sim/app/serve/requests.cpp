// Whom the server answers and with what; see requests.h.
#include "app/serve/requests.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "app/serve/serve.h"

namespace sim {

namespace web {

namespace {

// v is written only when the character is a digit: 'b' gives 98 - 97 + 10 = 11.
bool hex_digit(char c, int& v) {
  if (c >= '0' && c <= '9') v = c - '0';
  else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
  else return false;
  return true;
}

}  // namespace

const char* content_type(const std::string& path) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"},
      {".map", "application/json"},
  };
  // Only the last extension counts, dot included, and case matters: "app.js.map" is looked up as
  // ".map", while ".HTML" finds no entry and gets the general binary type.
  const std::string ext = std::filesystem::path(path).extension().string();
  for (const auto& [e, type] : kTypes)
    if (ext == e) return type;
  return "application/octet-stream";
}

std::string html_escaped(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '&') out += "&amp;";
    else if (c == '"') out += "&quot;";
    else out += c;
  }
  return out;
}

bool local_authority(const std::string& text, int& port) {
  static const char* const kNames[] = {"127.0.0.1", "localhost", "[::1]"};
  for (const char* name : kNames) {
    const size_t n = std::strlen(name);
    if (text.compare(0, n, name) != 0) continue;
    if (text.size() == n) {
      port = 80;
      return true;
    }
    const std::string digits = text.substr(n + 1);
    // For "localhost:8080", n is 9 and the digits are "8080"; "localhost:" and "localhostx" are
    // refused here. Five digits at most keep stoi in range, so 99999 is parsed and then fails the
    // 65535 test. port may thus hold a useless number when the result is false.
    if (text[n] != ':' || digits.empty() || digits.size() > 5 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return false;
    port = std::stoi(digits);
    return port <= 65535;
  }
  return false;
}

bool local_host(const http::request<http::empty_body>& req, int& host_port) {
  host_port = 0;
  auto it = req.find(http::field::host);
  // A request without a Host header passes, with host_port left at 0.
  return it == req.end() || local_authority(std::string(it->value()), host_port);
}

bool local_origin(const http::request<http::empty_body>& req, int server_port, int host_port) {
  const size_t n = req.count(http::field::origin);
  if (n == 0) return true;
  // Reading the field gives only one of several values, so a request with more than one origin is
  // refused outright.
  if (n > 1) return false;
  const std::string origin(req[http::field::origin]);
  const std::string scheme = "http://";
  int port = 0;
  // host_port comes from local_host, which has to run first. Through a tunnel from port 9000 to a
  // server on 8080, the browser sends 9000 in both headers, and the origin matches by host_port.
  return origin.compare(0, scheme.size(), scheme) == 0 && local_authority(origin.substr(scheme.size()), port) &&
         (port == server_port || port == host_port);
}

Reply text_reply(http::status s, const std::string& text) {
  Reply r;
  r.status = s;
  r.body.emplace_back(text + "\n");
  return r;
}

Reply html_reply(std::string html) {
  Reply r;
  r.type = "text/html; charset=utf-8";
  r.body.emplace_back(std::move(html));
  return r;
}

}  // namespace web

// status is set ahead of the tests it belongs to: 400 while the target is parsed, 404 from then
// on. It still reads 404 on success, so callers must go by the returned bool.
bool resolve_web_path(const std::string& root, const std::string& target, std::string& file, int& status) {
  status = 400;
  const std::string raw = target.substr(0, target.find('?'));
  if (raw.empty() || raw[0] != '/') return false;
  std::string path;
  for (size_t i = 0; i < raw.size(); i++) {
    if (raw[i] != '%') {
      path += raw[i];
      continue;
    }
    int hi, lo;
    // The length is tested first, so the two digits are never read past the end: "/a%4" has size 4
    // and its '%' at 2, and fails. "%41" becomes 4 * 16 + 1 = 65, an 'A'.
    if (i + 2 >= raw.size() || !web::hex_digit(raw[i + 1], hi) || !web::hex_digit(raw[i + 2], lo)) return false;
    path += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  if (path.find('\0') != std::string::npos) return false;
  status = 404;
  if (path.size() > 1 && path.back() == '/') return false;  // a folder's name; none is listed
  std::string relative;
  size_t start = 1;
  // Segments are cut from the decoded path, so "%2e%2e" is refused like ".." and "%2F" separates
  // like a slash. For "/" the single segment is empty and ends the path, which leaves relative
  // empty.
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    const std::string segment = path.substr(start, slash - start);
    if (segment == "." || segment == ".." || segment.find('\\') != std::string::npos) return false;
    if (segment.empty() && slash != path.size()) return false;  // "//": no absolute paths inside
    if (!segment.empty()) relative += (relative.empty() ? "" : "/") + segment;
    start = slash + 1;
  }
  if (relative.empty()) relative = "index.html";
  // The file itself, every link followed, must lie inside the root.
  char real[PATH_MAX];
  if (realpath((root + "/" + relative).c_str(), real) == nullptr) return false;
  const std::string canonical = real;
  // The slash after the prefix matters: with the root "/srv/web", the file "/srv/web2/x" has the
  // same first 8 characters but a '2' next. The size test comes first so that this index exists.
  if (canonical.size() <= root.size() || canonical.compare(0, root.size(), root) != 0 || canonical[root.size()] != '/')
    return false;
  struct stat st;
  if (stat(real, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  file = canonical;
  return true;
}

}  // namespace sim
