// The page a scanned QR code opens. Its script reads the token from the URL fragment (which
// the browser never sends to a server), asks to pair, and polls until the host decides.

#include "lan_share/pairing_routes.hpp"

namespace yeru::lan_share {

namespace {

// A leading "#" and then "t=" are cut from the fragment, so "#t=abc" and "#abc" both give "abc";
// an empty token shows an error and sends nothing. An "error" in the pair answer is shown as it
// stands, otherwise its requestId is polled. "approved" leaves the page, "expired" ends with a
// message, and another status asks again after 1200 ms. A failed fetch or an unreadable answer
// doesn't end the polling but tries again after 1800 ms. The text must not contain the raw
// string's closing delimiter.
constexpr std::string_view page = R"html(<!doctype html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width,initial-scale=1">
<title>连接 Yeru</title>
<style>
:root{color-scheme:light dark}
body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;background:#f5f5f3;color:#222;font-family:system-ui,-apple-system,"Segoe UI",Roboto,sans-serif}
main{max-width:360px;padding:28px;text-align:center}
h1{font-size:18px;margin:0 0 10px}
p{font-size:14px;line-height:1.6;color:#666}
.err{color:#b42318}
</style>
</head>
<body>
<main>
<h1>连接 Yeru</h1>
<p id="msg">正在等待主机确认…</p>
</main>
<script>
(function () {
  var msg = document.getElementById("msg");
  function fail(text) { msg.textContent = text; msg.className = "err"; }
  var token = location.hash;
  if (token.charAt(0) === "#") token = token.slice(1);
  if (token.indexOf("t=") === 0) token = token.slice(2);
  if (!token) { fail("二维码不完整，请在主机上重新生成。"); return; }
  function poll(id) {
    fetch("/api/pair/status?id=" + encodeURIComponent(id))
      .then(function (r) { return r.json(); })
      .then(function (s) {
        if (s.status === "approved") { location.replace(s.redirect || "/"); return; }
        if (s.status === "expired") { fail("请求已过期，请在主机上重新生成二维码。"); return; }
        setTimeout(function () { poll(id); }, 1200);
      }, function () { setTimeout(function () { poll(id); }, 1800); });
  }
  fetch("/api/pair", {method: "POST", headers: {"content-type": "application/json"}, body: JSON.stringify({token: token})})
    .then(function (r) { return r.json(); })
    .then(function (a) { if (a.error) throw new Error(a.error); poll(a.requestId); })
    .catch(function (e) { fail((e && e.message) || "连接失败"); });
})();
</script>
</body>
</html>
)html";

}  // namespace

// The view points at a literal with static storage, so it stays valid for the whole run.
std::string_view pair_page_html() { return page; }

}  // namespace yeru::lan_share
