// Whom the server of vboard serve answers and with what: the host and origin
// of a request checked to be this machine's, the content type of a web root's
// file, and the reply a request gets. Leaves out the connections that carry
// them (http_connection.h).
#pragma once
#include <string>
#include <vector>

#include "app/serve/net.h"
#include "core/vcd.h"

namespace sim::web {

// An authority of this machine, as a Host header or an origin carries it: the
// host exactly 127.0.0.1, localhost or [::1], then nothing or a colon and the
// port's digits; no user, no path, nothing else. port: the one given, or 80.
bool local_authority(const std::string& text, int& port);

// The board's own names only (a browser sends the name it was given, also
// through an ssh tunnel): a name that a DNS entry points here is not one.
// host_port: the Host header's port, 0 without the header.
bool local_host(const http::request<http::empty_body>& req, int& host_port);

// A page of this server, or no browser at all: an origin "http://" and an
// authority of this machine on the port the server listens on, or on the
// port the browser reached it by (an ssh tunnel's other end).
bool local_origin(const http::request<http::empty_body>& req, int server_port, int host_port);

// The content type of a file by its name's extension.
const char* content_type(const std::string& path);
// A text as HTML shows it.
std::string html_escaped(const std::string& s);

// What a request is answered: status, type, the body as pieces of text and
// of open files, and a file name for a download.
struct Reply {
  http::status status = http::status::ok;
  std::string type = "text/plain; charset=utf-8";
  std::vector<FilePiece> body;
  std::string download;
};

Reply text_reply(http::status s, const std::string& text);
Reply html_reply(std::string html);

}  // namespace sim::web
