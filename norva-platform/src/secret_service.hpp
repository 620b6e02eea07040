// The keychain backend of the Linux desktop: the Secret Service (the freedesktop.org interface
// that GNOME Keyring and KWallet serve on the session bus), reached through libsecret. GLib and
// libsecret stay inside secret_service.cpp, which loads them on the first connection: a library
// that cannot be loaded answers as a bus without a Secret Service does.
//
// Items are generic items of the schema "org.norva.Credential" with the attributes "service"
// and "account"; they are written to the user's default collection (the login keyring) and
// found wherever they are. Only items of that schema are ever read, replaced or removed.
//
// Errors map onto the keychain's kinds: a locked collection, or a request to unlock it that
// was refused, is AccessDenied; a bus or service that fails is Platform; a stored secret that is
// not UTF-8 text, or a name holding a NUL character, is Other.
//
// Threads: any thread; calls are serialised inside. Every call blocks on D-Bus (see
// keychain.hpp).
#pragma once

#include <memory>
#include <string>

#include "norva-platform/src/keychain.hpp"

namespace norva::platform {

// The Secret Service of the session bus, or none when there is no session bus or no Secret
// Service answers on it (started on demand by the bus where it can be); `why_not`, when given,
// then receives the reason. Blocks for the connection and one round trip.
std::unique_ptr<Keychain> connect_secret_service(std::string* why_not = nullptr);

}  // namespace norva::platform
