#pragma once
// The program's HTTP client and what goes with it: the address policy of each request, the
// test network seam, response texts and status phrases.

#include "net/address_policy.hpp"
#include "net/body_text.hpp"
#include "net/http_client.hpp"
#include "net/status_text.hpp"
#include "net/test_network.hpp"
