// Certificates of the TLS fakes (made once with the openssl command line, valid until 2125):
// an authority the tests trust through the test hook, a server certificate it signed for
// localhost and 127.0.0.1, and a self-signed one for the same names that nothing trusts.
// Test keys only.
#pragma once

#include <string_view>

namespace norva::voice::testing {

inline constexpr std::string_view kTestAuthorityPem = R"(-----BEGIN CERTIFICATE-----
MIIBsDCCAVegAwIBAgIUX9Pre2pJ6YJs4pxEwJQbAH4tm4wwCgYIKoZIzj0EAwIw
JTEjMCEGA1UEAwwaTm9ydmEgdm9pY2UgdGVzdCBhdXRob3JpdHkwIBcNMjYxMjE5
MTg0MTEzWhgPMjEyNjExMjUxODQxMTNaMCUxIzAhBgNVBAMMGk5vcnZhIHZvaWNl
IHRlc3QgYXV0aG9yaXR5MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEsjwSWhnb
j1EOvudjj0k5KqYRBICTD5JkxFiMXhA8XC1QXlOP1hrsAduvU0GgQg+KSpb9k60f
XVOHqQYyXnOZKKNjMGEwHQYDVR0OBBYEFMlT7HedzTolSF1KRt2XK9S58s8mMB8G
A1UdIwQYMBaAFMlT7HedzTolSF1KRt2XK9S58s8mMA8GA1UdEwEB/wQFMAMBAf8w
DgYDVR0PAQH/BAQDAgEGMAoGCCqGSM49BAMCA0cAMEQCIATSRJceXYJo/fTNa9EI
IaSbg+GsTFL8GjrnT1NC3vjhAiAtwc0mMm2+AvMJY1XfQ0T/PN8C5uOg8wBXolVc
hES/LQ==
-----END CERTIFICATE-----
)";

inline constexpr std::string_view kServerCertificatePem = R"(-----BEGIN CERTIFICATE-----
MIIBujCCAWGgAwIBAgIURQLXAHn6F8J1nFjQX3vzCyGqnhYwCgYIKoZIzj0EAwIw
JTEjMCEGA1UEAwwaTm9ydmEgdm9pY2UgdGVzdCBhdXRob3JpdHkwIBcNMjYxMjE5
MTg0MTEzWhgPMjEyNjExMjUxODQxMTNaMBQxEjAQBgNVBAMMCWxvY2FsaG9zdDBZ
MBMGByqGSM49AgEGCCqGSM49AwEHA0IABKMQ/ng4v6iA9zo68JAzm3J9bK9geeV3
rJhFovlRqE6wJjTtqrGAolix1T2AnmWuqMdadTEVL7PUNGAHXYcETNKjfjB8MBoG
A1UdEQQTMBGCCWxvY2FsaG9zdIcEfwAAATAJBgNVHRMEAjAAMBMGA1UdJQQMMAoG
CCsGAQUFBwMBMB0GA1UdDgQWBBTzcQtN1y2Un1WAYPh++1IkSpeA7jAfBgNVHSME
GDAWgBTJU+x3nc06JUhdSkbdlyvUufLPJjAKBggqhkjOPQQDAgNHADBEAiAuD56H
TnUlZisELaErthWf4Fs4pDPTksOYw3orNfSAowIgbm7UOQ+s2s13ic33C5kyhV5i
a6ZqnPfJag0UpST9Iik=
-----END CERTIFICATE-----
)";

inline constexpr std::string_view kServerKeyPem = R"(-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQg1/hX397lP9YxGsEO
/uL1mpa67+qUGNlyM+CeqWZUpdyhRANCAASjEP54OL+ogPc6OvCQM5tyfWyvYHnl
d6yYRaL5UahOsCY07aqxgKJYsdU9gJ5lrqjHWnUxFS+z1DRgB12HBEzS
-----END PRIVATE KEY-----
)";

inline constexpr std::string_view kUntrustedCertificatePem = R"(-----BEGIN CERTIFICATE-----
MIIBnDCCAUGgAwIBAgIUadc85wZPOoWeFXNo2WZw5yNV/3gwCgYIKoZIzj0EAwIw
FDESMBAGA1UEAwwJbG9jYWxob3N0MCAXDTI2MTIxOTE4NDExM1oYDzIxMjYxMTI1
MTg0MTEzWjAUMRIwEAYDVQQDDAlsb2NhbGhvc3QwWTATBgcqhkjOPQIBBggqhkjO
PQMBBwNCAAQVWv8TLZN4gJyZFNqRCKPtCrBhbC7ftDxNQHfoJI/+9lADMQUegs9j
OCotoFqfdBHlJHAIapcXpQmCltEHIuUuo28wbTAdBgNVHQ4EFgQUmE0swWiBJIH+
cb/S6Z54iSP/q9AwHwYDVR0jBBgwFoAUmE0swWiBJIH+cb/S6Z54iSP/q9AwDwYD
VR0TAQH/BAUwAwEB/zAaBgNVHREEEzARgglsb2NhbGhvc3SHBH8AAAEwCgYIKoZI
zj0EAwIDSQAwRgIhAPsp0Lo4MOzRZ1jB/RNB/E8bfKwgxZhWU0VmQRu+KYwIAiEA
i9ZuWn54i4lA0hmOi0jyh8XPUE9gXPpadjV19pQaMy8=
-----END CERTIFICATE-----
)";

inline constexpr std::string_view kUntrustedKeyPem = R"(-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQguX+wZWp/5q2kKG2/
1g7JMc9fw4fL+BNJ7JwPh2tZWl2hRANCAAQVWv8TLZN4gJyZFNqRCKPtCrBhbC7f
tDxNQHfoJI/+9lADMQUegs9jOCotoFqfdBHlJHAIapcXpQmCltEHIuUu
-----END PRIVATE KEY-----
)";

}  // namespace norva::voice::testing
