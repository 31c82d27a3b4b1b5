// The script the bridge injects into the application's own pages. It defines
// window.__YERU__ (documented for front-end authors in README.md):
//   invoke(cmd, args) -> Promise: JSON answers parsed, byte answers as an ArrayBuffer, a
//     rejection with the error string;
//   listen(event, handler) -> Promise<unlisten>, emit(event, payload) -> Promise;
//   new Channel(onmessage): written into the arguments as "__CHANNEL__:<id>".
// The native side delivers events and channel messages by calling _event and _channel.
// The host replaces the two placeholder string literals below (the invoke key and the invoke
// address) with their values before it injects the script.
(() => {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "__YERU__")) return;
  const invokeKey = "@INVOKE_KEY@";
  const ipcUrl = "@IPC_URL@";
  let nextId = 1;
  const channels = new Map();
  const listeners = new Map();

  async function invoke(cmd, args) {
    let body;
    try {
      body = JSON.stringify({ cmd: String(cmd), key: invokeKey, args: args === undefined ? {} : args });
    } catch (error) {
      throw "the arguments of " + cmd + " cannot be sent: " + error;
    }
    let response;
    try {
      // text/plain keeps the request simple: no preflight, the engine adds the Origin header.
      response = await fetch(ipcUrl, { method: "POST", body, headers: { "Content-Type": "text/plain" }, cache: "no-store" });
    } catch (error) {
      throw "the command bridge cannot be reached: " + error;
    }
    const type = response.headers.get("Content-Type") || "";
    if (type.startsWith("application/json")) return JSON.parse(await response.text());
    if (type.startsWith("application/octet-stream")) return await response.arrayBuffer();
    throw await response.text();
  }

  class Channel {
    constructor(onmessage) {
      this.id = nextId++;
      this.onmessage = typeof onmessage === "function" ? onmessage : () => {};
      channels.set(this.id, this);
    }
    toJSON() {
      return "__CHANNEL__:" + this.id;
    }
  }

  async function listen(event, handler) {
    if (typeof handler !== "function") throw "listen needs a handler function";
    const id = nextId++;
    // Registered before the native side knows it, so no event can arrive unheard.
    listeners.set(id, { event, handler });
    try {
      await invoke("plugin:event|listen", { event, handler: id });
    } catch (error) {
      listeners.delete(id);
      throw error;
    }
    return async () => {
      if (!listeners.delete(id)) return;
      await invoke("plugin:event|unlisten", { event, eventId: id });
    };
  }

  function emit(event, payload) {
    return invoke("plugin:event|emit", { event, payload: payload === undefined ? null : payload });
  }

  function deliverEvent(event, payload) {
    for (const [id, listener] of Array.from(listeners)) {
      if (listener.event !== event) continue;
      try {
        listener.handler({ event, id, payload });
      } catch (error) {
        console.error(error);
      }
    }
  }

  function deliverChannelMessage(id, message) {
    const channel = channels.get(id);
    if (!channel) return;
    try {
      channel.onmessage(message);
    } catch (error) {
      console.error(error);
    }
  }

  Object.defineProperty(window, "__YERU__", {
    value: Object.freeze({ invoke, listen, emit, Channel, _event: deliverEvent, _channel: deliverChannelMessage }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
