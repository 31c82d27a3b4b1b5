/*
 * Makes pairing tokens whose text, hash and expiry are set together, so a fresh one is current at
 * once.
 */
#include "lan_share/share_state.hpp"

#include "lan_share/devices/tokens.hpp"

namespace yeru::lan_share {

PairingToken PairingToken::fresh(SteadyTime now) {
  PairingToken pairing;
  pairing.token = new_token();
  pairing.token_hash = hash_token(pairing.token);
  pairing.expires_at = now + pairing_token_lifetime;
  return pairing;
}

}  // namespace yeru::lan_share
