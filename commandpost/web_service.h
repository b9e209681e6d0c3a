#pragma once
// ICommandPost: the command protocol's operations as a SOAP service with session ids, on the
// suite's SOAP layer. A session belongs to the Basic user that opened it and has a target game
// server like a command connection.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "commandpost/command_post.h"
#include "commandpost/game_control.h"
#include "shared/soap.h"

namespace rp {

inline constexpr const char* kCommandPostSoapNamespace = "urn:rallypoint-ICommandPost";
inline constexpr int32_t kCommandPostSoapVersion = 0x20000;
inline constexpr const char* msgSessionInvalid = "Session is invalid.";
inline constexpr int kDefaultWebSessionTimeoutMinutes = 60;

class WebService {
 public:
  // webRemoteGameMode: a new session's game mode.
  WebService(CommandPost& post, GameControl& control, HWND ownWindow, std::function<int32_t()> webRemoteGameMode);

  // Answers one SOAP request of an authenticated Basic user (its name and remote address):
  // HTTP status and envelope.
  std::pair<int, std::string> Handle(const std::string& body, const TUserInfo& basicUser) const;
  std::string Wsdl(const std::string& location) const { return service_.Wsdl(location); }
  const soap::SoapService& Service() const { return service_; }

 private:
  void Register();
  CommandPost& post_;
  GameControl& control_;
  HWND ownWindow_;
  std::function<int32_t()> webRemoteGameMode_;
  soap::SoapService service_;
};

}  // namespace rp
