// A loopback camera that asks for a login (Basic or Digest, checked by HttpLogin) and, once
// logged in, streams a JPEG as multipart parts. Challenges are answered on the same connection.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "http_login.h"
#include "loopback_server.h"

namespace tstest {

class LoginCamera {
  public:
    // jpeg empty: a logged-in request gets "200 OK" with the body "welcome" and the
    // connection stays open for the next request. streamPath not empty: only a request for it
    // is answered so; a logged-in request for another target gets 404 (the login is checked
    // first, as cameras do).
    LoginCamera(LoginOptions options, std::string jpeg, int pauseMs = 40,
                std::string streamPath = "");
    std::string Url(std::string_view path = "") const { return server_->Url(path); }
    uint16_t Port() const { return server_->Port(); }
    std::vector<std::string> Requests() const { return server_->Requests(); }
    int Connections() const { return server_->Connections(); }
    HttpLogin::Seen Seen() const { return login_.Counts(); }
    // Requests that carried "Authorization: Basic".
    int BasicRequests() const;

  private:
    HttpLogin login_;
    std::string jpeg_;
    int pauseMs_;
    std::string streamPath_;
    std::unique_ptr<LoopbackServer> server_;
};

}  // namespace tstest
