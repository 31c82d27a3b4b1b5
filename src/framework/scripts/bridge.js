// The script the bridge injects into the application's own pages. It defines
// window.__YERU__ (documented for front-end authors in README.md):
//   invoke(cmd, args) -> Promise: JSON answers parsed, byte answers as an ArrayBuffer, a
//     rejection with the error string;
//   listen(event, handler) -> Promise<unlisten>, emit(event, payload) -> Promise;
//   new Channel(onmessage): written into the arguments as "__CHANNEL__:<id>".
// The native side delivers events and channel messages by calling _event and _channel with
// the payload as JSON text, which is parsed here: a "__proto__" key stays a member.
// The host replaces the two placeholder string literals below (the invoke key and the invoke
// address) with their values before it injects the script.
//
// The script runs before any script of the page. It takes its own references to everything it
// uses from then on (fetch, JSON, the Response and Headers methods) and keeps the key out of
// every object a page script could reach: a script loaded later that wraps fetch or
// JSON.stringify, or puts getters on Object.prototype, sees the arguments it was given, never
// the key.
(() => {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "__YERU__")) return;
  const invokeKey = "@INVOKE_KEY@";
  const ipcUrl = "@IPC_URL@";

  const uncurry = (method) => Function.prototype.call.bind(method);
  const fetchNow = window.fetch.bind(window);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const toText = String;
  const startsWith = uncurry(String.prototype.startsWith);
  const sliceText = uncurry(String.prototype.slice);
  const charCodeAt = uncurry(String.prototype.charCodeAt);
  const smaller = Math.min;
  const responseHeaders = uncurry(Object.getOwnPropertyDescriptor(Response.prototype, "headers").get);
  const responseText = uncurry(Response.prototype.text);
  const responseBytes = uncurry(Response.prototype.arrayBuffer);
  const headerValue = uncurry(Headers.prototype.get);
  const consoleError = console.error.bind(console);
  const keys = Object.keys;
  const freeze = Object.freeze;
  const defineProperty = Object.defineProperty;
  const keyJson = stringify(invokeKey);

  let nextId = 1;
  // Without prototypes, so that nothing a page puts on Object.prototype is found here.
  const channels = { __proto__: null };
  const listeners = { __proto__: null };

  // The body is built by concatenating strings: no object ever holds the key, so no getter,
  // toJSON or wrapped method of the page is called with it in reach.
  function callBody(cmd, args) {
    const argsJson = stringify(args === undefined ? {} : args);
    if (argsJson === undefined) throw new TypeError("the arguments are not JSON");
    return '{"cmd":' + stringify(toText(cmd)) + ',"key":' + keyJson + ',"args":' + argsJson + "}";
  }

  // text/plain keeps the request simple: no preflight, the engine adds the Origin header.
  // The options have no prototype either: fetch reads members it was not given.
  function post(url, body) {
    return fetchNow(url, {
      __proto__: null,
      method: "POST",
      body,
      headers: { __proto__: null, "Content-Type": "text/plain" },
      cache: "no-store",
    });
  }

  const contentType = (response) => headerValue(responseHeaders(response), "Content-Type") || "";

  // A long call goes in parts, each a request of its own sent once the one before was taken:
  // the engine copies every request on the main thread, and one copy of many megabytes would
  // hold the windows up. The query names the call and the part ("&last" on the last one).
  const partChars = 2 * 1024 * 1024;

  // What the bridge answered to a part it did not take.
  class PartRefused {
    constructor(text) {
      this.text = text;
    }
  }

  async function postInParts(body) {
    const call = nextId++;
    for (let index = 0, start = 0; ; index++) {
      let end = smaller(start + partChars, body.length);
      // Never between the two halves of a surrogate pair: each part travels as UTF-8 alone.
      if (end < body.length && (charCodeAt(body, end - 1) & 0xfc00) === 0xd800) end--;
      const last = end === body.length;
      const query = "?call=" + call + "&part=" + index + (last ? "&last" : "");
      const response = await post(ipcUrl + query, sliceText(body, start, end));
      if (last) return response;
      // A part that was not taken says why, as any refused call does.
      if (!startsWith(contentType(response), "application/json")) throw new PartRefused(await responseText(response));
      start = end;
    }
  }

  async function invoke(cmd, args) {
    let body;
    try {
      body = callBody(cmd, args);
    } catch (error) {
      throw "the arguments of " + cmd + " cannot be sent: " + error;
    }
    let response;
    try {
      response = body.length <= partChars ? await post(ipcUrl, body) : await postInParts(body);
    } catch (error) {
      if (error instanceof PartRefused) throw error.text;
      throw "the command bridge cannot be reached: " + error;
    }
    const type = contentType(response);
    if (startsWith(type, "application/json")) return parse(await responseText(response));
    if (startsWith(type, "application/octet-stream")) return await responseBytes(response);
    throw await responseText(response);
  }

  class Channel {
    constructor(onmessage) {
      this.id = nextId++;
      this.onmessage = typeof onmessage === "function" ? onmessage : () => {};
      channels[this.id] = this;
    }
    toJSON() {
      return "__CHANNEL__:" + this.id;
    }
  }

  async function listen(event, handler) {
    if (typeof handler !== "function") throw "listen needs a handler function";
    const id = nextId++;
    // Registered before the native side knows it, so no event can arrive unheard.
    listeners[id] = { __proto__: null, event, handler };
    try {
      await invoke("plugin:event|listen", { event, handler: id });
    } catch (error) {
      delete listeners[id];
      throw error;
    }
    return async () => {
      if (listeners[id] === undefined) return;
      delete listeners[id];
      await invoke("plugin:event|unlisten", { event, eventId: id });
    };
  }

  function emit(event, payload) {
    return invoke("plugin:event|emit", { event, payload: payload === undefined ? null : payload });
  }

  function deliverEvent(event, payloadJson) {
    const payload = parse(payloadJson);
    // An index loop: iterating with for...of would call the page's array iterator.
    const ids = keys(listeners);
    for (let i = 0; i < ids.length; i++) {
      const listener = listeners[ids[i]];
      if (listener === undefined || listener.event !== event) continue;
      try {
        listener.handler({ event, id: +ids[i], payload });
      } catch (error) {
        consoleError(error);
      }
    }
  }

  function deliverChannelMessage(id, messageJson) {
    const channel = channels[id];
    if (channel === undefined) return;
    try {
      channel.onmessage(parse(messageJson));
    } catch (error) {
      consoleError(error);
    }
  }

  defineProperty(window, "__YERU__", {
    value: freeze({ invoke, listen, emit, Channel, _event: deliverEvent, _channel: deliverChannelMessage }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
