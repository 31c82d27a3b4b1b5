// Writes web_url_examples.inc: http and https URLs, with and without a base, each with the
// serialisation Node's URL class (an implementation of the URL Standard) gives it, or none
// where it refuses the text. Inputs whose result is a URL of another scheme are left out (our
// parser reads the two web schemes only). Two changes are made to Node's answers: Node 20
// predates "^" joining the path percent-encode set, so a "^" in the path is written "%5E"
// here; and the few answers in `corrections` are the standard's (each says why).
//
//   node tests/config/url/web_url_examples.mjs > tests/config/url/web_url_examples.inc
//
// The inputs are the URL Standard's own http and https examples (its host-parsing and URL-
// parsing tables, the relative references of RFC 3986 section 5.4) and the tricks that make two
// parsers disagree on the host: user information, backslashes, controls, percent-encoded and
// international hosts, every IPv4 form and the IPv6 forms.

const noBase = [
  // host parsing
  "https://EXAMPLE.COM/", "https://example%2Ecom/", "https://faß.example/", "https://0/", "https://%30/",
  "https://0x/", "https://0xffffffff/", "https://[0:0::1]/", "https://[0:0::1%5D/", "https://[0:0::%31]/",
  "https://09/", "https://example.255/", "https://example^example/",
  // URL parsing
  "https:example.org", "https://////example.com///", "https://example.com/././foo",
  "https://user:password@example.org/", "https://example.org/foo bar", "https://EXAMPLE.com/../x",
  "https://ex ample.org/", "example", "https://example.com:demo", "http://[www.example.com]/",
  "https://example.org//", "https://example.com/[]?[]#[]", "https://example/%?%#%", "https://example/%25?%25#%25",
  "https://xn--ls8h.example/", "https://%F0%9F%8F%B3%EF%B8%8F%E2%80%8D%F0%9F%8C%88.example/",
  // user information
  "http://a:b@c:29/d", "http://&a:foo(b]c@d:2/", "http://::@c@d:2", "http://foo.com:b@d/", "http://foo.com/\\@",
  "http:\\\\foo.com\\", "http:\\\\a\\b:c\\d@foo.com\\", "http://user:pass@/", "http://%25DOMAIN:foobar@foodomain.com/",
  "http://a:b@c\\", "http://a@b\\c", "http:a:@www.example.com", "http:/a:@www.example.com", "http://a:@www.example.com",
  "http://www.@pple.com", "http:@:www.example.com", "http:/@:www.example.com", "http://@:www.example.com",
  "http://:@www.example.com", "http://allowed.test:8080\\@127.0.0.1:8080/stolen", "http://allowed.test\\@evil.test/",
  "http://allowed.test%5C@evil.test/", "http://allowed.test%2F@evil.test/", "http://allowed.test#@evil.test/",
  "http://allowed.test?@evil.test/", "http://evil.test@allowed.test/", "http://a@b@allowed.test/",
  "http://allowed.test:@evil.test/", "http://allowed.test;@evil.test/", "http://allowed.test%40evil.test/",
  "http://allowed.test\t@evil.test/", "http://allowed.test\n.evil.test/", "http://allow\red.test/",
  "http://allowed.test /@evil.test/", "http://allowed.test%00.evil.test/", "http://allowed.test%2e/",
  // ports
  "http://f:21/ b ? d # e ", "http://f:/c", "http://f:00000000000000/c", "http://f:00000000000000000000080/c",
  "http://f:b/c", "http://f: /c", "http://f:\n/c", "http://f:fifty-two/c", "http://f:999999/c", "http://f: 21 / b ? d # e ",
  "http://foo:80/", "http://foo:81/", "http://foo:-80/", "https://foo:443/", "https://foo:80/", "http://f:65535/", "http://f:65536/",
  // paths
  "http://example.com////../..", "http://example.com/foo/bar//../..", "http://example.com/foo/bar//..",
  "http://example.com/foo/%2e", "http://example.com/foo/%2e%2", "http://example.com/foo/%2e./%2e%2e/.%2e/%2e.bar",
  "http://example.com/%20foo", "http://example.com/foo%", "http://example.com/foo%2", "http://example.com/foo%2zbar",
  "http://example.com/foo%2©zbar", "http://example.com/foo%41%7a", "http://example.com/foo\t\u0091%91",
  "http://example.com/foo%00%51", "http://example.com/(%28:%3A%29)", "http://example.com/%3A%3a%3C%3c",
  "http://example.com/foo\tbar", "http://example.com\\\\foo\\\\bar", "http://example.com/%7Ffp3>*<![fp.8p^a",
  "http://example.com/@asdf%40", "http://example.com/你好你好", "http://example.com/‥/foo", "http://example.com/\ufeff/foo",
  "http://example.com/\u202e/foo/\u202d/bar", "http://www.example.com/a/b/../c/./d.html?x#y", "http://h/a^b`c{d}e|f\\g",
  // queries and fragments
  "http://www.google.com/foo?bar=baz#", "http://www.google.com/foo?bar=baz# »", "http://host/?'", "http://host/?\"<>`{}|^",
  "http://host/#\"<>`{}|^ '", "http://host/?a#b#c", "http://host/?\u0000\u0001\u007f", "http://host/p?q\u00e9#f\u00e9",
  // controls and spaces around and inside
  "\u0000\u001b\u0004\u0012 http://example.com/\u001f \u000d ", "  http://example.com/  ", "ht\ttp://example.com/",
  "http://exa\nmple.com/", "http://example.com/a\r\nb",
  // international and percent-encoded hosts, fullwidth forms
  "http://GOO 　goo.com", "http://GOO\u00a0\u3000goo.com", "http://GOO\u200b\u2060\ufeffgoo.com", "http://www.foo。bar.com",
  "http://\ufdd0zyx.com", "http://%ef%b7%90zyx.com", "http://Ｇｏ.com", "http://％４１.com", "http://%ef%bc%85%ef%bc%94%ef%bc%91.com",
  "http://％００.com", "http://%ef%bc%85%ef%bc%90%ef%bc%90.com", "http://你好你好", "https://faß.ExAmPlE/", "http://bücher.example/",
  "http://xn--bcher-kva.example/", "http://BÜCHER.example/", "https://%e2%98%83/", "https://☃.net/", "http://%zz%66%a.com",
  "http://%25", "http://hello%00", "http://\u00ad/", "http://%c2%ad/", "http://a\u00adb/", "http://xn--/", "http://xn--a/",
  "http://xn--a.xn--nxa/", "http://a.b.c.xn--pokxncvks", "http://10.0.0.xn--pokxncvks", "http://a.b.c.XN--pokxncvks",
  "http://xn--ls8h/", "http://XN--LS8H/", "http://a\u200db/", "http://a\u200cb/", "http://\u0627\u0031.example/",
  "http://1\u0627.example/", "http://\u05d0\u05d1.example/", "http://\u0661\u0031.example/", "http://-x.example/",
  "http://x-.example/", "http://ab--cd.example/", "http://a..b/", "http://.example/", "http://example../",
  "http://Ⓐ.example/", "http://ℂ.example/", "http://ﬀ.example/", "http://\u2100.example/", "http://\uff03.example/",
  "http://\uff0f.example/", "http://a\u3002b\uff0ec\uff61d/", "http://\u0301a.example/", "http://😀.example/",
  "http://!\"$&'()*+,-.;=_`{}~/", "http://a<b", "http://a>b", "http://a^b", "http://a|b", "http://a%b", "http://ab%",
  "http://a%41b/", "https://a%C2%ADb/", "https://%C2%AD/", "http://a\u0000b/", "http://a\u007fb/", "http://a%7Fb/",
  "http://a%09b/", "http://a%0Ab/", "http://a%20b/", "http://a%23b/", "http://a%2Fb/", "http://a%3Ab/", "http://a%40b/",
  "http://a%5Cb/", "http://a%5Bb/", "http://a%7Cb/",
  // IPv4 in every form
  "http://127.0.0.1/", "http://2130706433/", "http://0x7f000001/", "http://0x7F.1/", "http://0177.0.0.1/",
  "http://0177.1/", "http://127.1/", "http://127.0.1/", "http://017700000001/", "http://0x7f.0x0.0x0.0x1/",
  "http://127.0.0.1./", "http://127.0.0.1../", "http://0x7f.0.0.1%2e/", "http://%31%32%37.0.0.1/",
  "http://１２７．０．０．１/", "http://０Ｘｃ０．０２５０．０１", "http://%30%78%63%30%2e%30%32%35%30.01",
  "http://%30%78%63%30%2e%30%32%35%30.01%2e", "http://192.168.0.257", "http://%3g%78%63%30%2e%30%32%35%30%2E.06",
  "http://192.0x00A80001", "http://169.254.169.254/", "http://2852039166/", "http://0xa9fea9fe/", "http://0251.0376.0251.0376/",
  "http://169.254.43518/", "http://169.16689662/", "http://0xa9.0xfe.0xa9.0xfe/", "http://1.2.3.4.5", "http://1.2.3.4.5.",
  "http://0..0x300/", "http://0..0x300./", "http://256.256.256.256.256", "http://1.2.3.08", "http://1.2.3.08.",
  "http://1.2.3.09", "http://09.2.3.4", "http://01.2.3.4.5", "http://0x100.2.3.4", "http://0x1.2.3.4.5",
  "http://foo.1.2.3.4", "http://foo.2.3.4", "http://foo.09", "http://foo.0x4", "http://foo.09..", "http://0999999999999999999/",
  "http://foo.0x", "http://foo.0XFfFfFfFfFfFfFfFfFfAcE123", "http://💩.123/", "http://4294967295/", "http://4294967296/",
  "http://0x100000000/", "http://1.16777216/", "http://1.2.65536/", "http://0x/", "http://0x./", "http://0.0x/",
  "http://1.2.3.4x/", "http://0x7g/", "http://1e2/",
  // IPv6 forms
  "http://[::1]/", "http://[0:0:0:0:0:0:0:1]/", "http://[::127.0.0.1]", "http://[0:0:0:0:0:0:13.1.68.3]",
  "http://[2001::1]:80", "http://[::ffff:127.0.0.1]/", "http://[::ffff:7f00:1]/", "http://[::ffff:169.254.169.254]/",
  "http://[64:ff9b::169.254.169.254]/", "http://[64:ff9b::a9fe:a9fe]/", "http://[2002:a9fe:a9fe::]/",
  "http://[fd00:ec2::254]/", "http://[FD00:EC2:0:0:0:0:0:254]/", "http://[1:0::]", "http://[1:0:0:0:0:0:0:0:0]",
  "http://[::1.2.3.]", "http://[::1.2.]", "http://[::.1.2]", "http://[::1.]", "http://[::.1]", "http://[::%31]",
  "http://%5B::1]", "http://[::1]x", "http://[::1]:x", "http://[0:1:0:1:0:1:0:1]", "http://[1:0:1:0:1:0:1:0]",
  "http://[]", "http://[:]", "http://[::1%25lo]/", "http://[::1]:8080/", "http://[::1]]/", "http://[[::1]/",
  "http://[::1]@h/", "http://h@[::1]/", "http://[::0xffff]/", "http://[::1.2.3.4.5]/", "http://[1:2:3:4:5:6:7::]/",
  "http://[1:2:3:4:5:6::8]/", "http://[::256.0.0.1]/", "http://[::01.2.3.4]/",
];

const withBase = [
  ["https:example.org", "https://example.com/"],
  ["\\example\\..\\demo/.\\", "https://example.com/"],
  ["example", "https://example.com/demo"],
  ...["", "  \t", ":foo.com/", "  :foo.com  \n", ":", ":a", ":/", ":\\", ":#", "#", "#/", "#\\", "#;?", "?", "/",
      ":23", "/:23", "\\x", "\\\\x\\hello", "::", "::23", "http::@c:29", "http://a:b@c:29/d", "/foo/../../../ton",
      "/foo/..bar", "/foo/./", "/foo/bar/..", "/foo/%2e%2", "/foo/%2e./%2e%2e/.%2e/%2e.bar", "http:/example.com/",
      "http:example.com/", "https:/example.com/", "https:example.com/", "//x/y", "///x/y", "\\\\x/y", "/\\x/y", "\\/x/y",
      "//user:pass@x:81/y", "//@x/", "//u@:/p", "//:80/", "http:", "https:", "http:\\\\x\\y", "http:\\x", "?x#y",
      "#frag", "..", "../x", "./x", "x/../../..", "%2e%2E/x", "中/test.txt", "test.txt", "../aaa/test.txt",
      "http://www.example2.com", "//www.example2.com", "//allowed.test:8080\\@127.0.0.1:8080/stolen",
      "/\\evil.test/", "\\\\evil.test/", "\t//evil.test/", "/\t/evil.test/", "/\n/evil.test/", "/\r/evil.test/",
      "//%65vil.test/", "//ｅvil.test/", "//bücher.example/", "//evil。test/", "//0x7f.1/", "//[::1]/",
      "http:\\\\evil.test/", "https:evil.test/", "https:\\evil.test/", "https:/evil.test/", "javascript:alert(1)"]
    .map((input) => [input, "http://example.org/foo/bar"]),
  // RFC 3986 section 5.4, against its base
  ...["g", "./g", "g/", "/g", "//g", "?y", "g?y", "#s", "g#s", "g?y#s", ";x", "g;x", "g;x?y#s", "", ".", "./", "..",
      "../", "../g", "../..", "../../", "../../g", "../../../g", "../../../../g", "/./g", "/../g", "g.", ".g", "g..",
      "..g", "./../g", "./g/.", "g/./h", "g/../h", "g;x=1/./y", "g;x=1/../y", "g?y/./x", "g?y/../x", "g#s/./x",
      "g#s/../x", "http:g", "https:g", "http://a/b/c/g"]
    .map((input) => [input, "http://a/b/c/d;p?q"]),
  ...["g", "//g", "?y", "#s", "http:g", "https:g", "//u:p@g:443/", "//g:80/"].map((input) => [input, "https://u:p@a:8443/b/c?q#f"]),
];

// Every byte outside printable ASCII as a three-digit octal escape, which never runs on into
// the next character the way a hex escape can.
function literal(text) {
  let out = '"';
  for (const byte of Buffer.from(text, "utf8")) {
    const c = String.fromCharCode(byte);
    if (byte < 0x20 || byte > 0x7e) out += "\\" + byte.toString(8).padStart(3, "0");
    else if (c === '"' || c === "\\") out += "\\" + c;
    else if (c === "?") out += "\\?";  // no trigraphs
    else out += c;
  }
  return out + '"';
}

// Where Node's answer is not the standard's, the standard's, with the reason.
const corrections = new Map([
  // CheckBidi, rule 1 of RFC 5893: a label of a domain name with right-to-left labels starts
  // with a letter (L, R or AL), never with a digit. Node 20's IDNA lets it through; ICU refuses.
  ["http://1\u0627.example/", null],
]);

function serialise(input, base) {
  if (base === undefined && corrections.has(input)) return corrections.get(input);
  try {
    const url = base === undefined ? new URL(input) : new URL(input, base);
    if (url.protocol !== "http:" && url.protocol !== "https:") return undefined;
    if (url.pathname.includes("^")) url.pathname = url.pathname.replaceAll("^", "%5E");
    return url.href;
  } catch {
    return null;
  }
}

console.log(`// Made by web_url_examples.mjs with Node ${process.version}; do not edit by hand.`);
console.log("// {input (it may hold NUL), base (nullptr: none), serialisation (nullptr: refused)}");
for (const input of noBase) {
  const href = serialise(input);
  if (href === undefined) continue;
  console.log(`{${literal(input)}sv, nullptr, ${href === null ? "nullptr" : literal(href)}},`);
}
for (const [input, base] of withBase) {
  const href = serialise(input, base);
  if (href === undefined) continue;
  console.log(`{${literal(input)}sv, ${literal(base)}, ${href === null ? "nullptr" : literal(href)}},`);
}
