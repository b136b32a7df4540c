// The maker's addresses, fixed at build time (CMake cache variables of the
// same names). This platform opens no web pages; the names appear in
// messages, and the web host serves the server list.
#pragma once

#ifndef VELKARO_WEB_HOST
#define VELKARO_WEB_HOST "www.velkaro.invalid"
#endif
#ifndef VELKARO_SHOP_HOST
#define VELKARO_SHOP_HOST "www.velkaro.invalid"
#endif

// The maker's web server: the server list, the download and support pages.
constexpr char kWebHost[] = VELKARO_WEB_HOST;
// The web shop.
constexpr char kShopHost[] = VELKARO_SHOP_HOST;
// Where users write for support.
constexpr char kSupportMail[] = "support@" VELKARO_WEB_HOST;
