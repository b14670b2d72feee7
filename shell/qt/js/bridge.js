// Page side of the desktop bridge. The native side prepends
//   const config = { label, origins };
// and wraps this file together with qwebchannel.js in one function, so nothing but
// window.__TAVRIN_DESKTOP__ becomes visible to the page.

if (!config.origins.includes(window.location.origin) || window.__TAVRIN_DESKTOP__) {
  return;
}

const CLOSE_EVENT = 'tavrin://close-requested';

let native = null;
let nextId = 1;
const pending = new Map();   // call id -> { resolve, reject, raw }
const queued = [];           // calls made before the channel is up
const listeners = new Map(); // event name -> Set of callbacks
const closeHandlers = new Set();

function readBlob(url) {
  // fetch() cannot read the custom scheme in this engine; XHR can.
  return new Promise((resolve, reject) => {
    const xhr = new XMLHttpRequest();
    xhr.open('GET', url);
    xhr.responseType = 'arraybuffer';
    xhr.onload = () => {
      if (xhr.status === 200) resolve(xhr.response);
      else reject('raw answer unavailable (HTTP ' + xhr.status + ')');
    };
    xhr.onerror = () => reject('raw answer unavailable');
    xhr.send();
  });
}

// status: 0 = JSON value, 1 = URL of a one-shot blob with raw bytes, 2 = error text.
function onReply(id, status, data) {
  const call = pending.get(id);
  if (!call) return;
  pending.delete(id);
  if (status === 2) {
    call.reject(data);
  } else if (status === 1) {
    readBlob(data).then(call.resolve, call.reject);
  } else {
    let value;
    try {
      value = JSON.parse(data);
    } catch (e) {
      call.reject('invalid answer: ' + e.message);
      return;
    }
    call.resolve(value);
  }
}

function onEvent(name, payloadJson) {
  let payload = null;
  try {
    payload = JSON.parse(payloadJson);
  } catch (e) {
    return;
  }
  if (name === CLOSE_EVENT) {
    // Tells the shell this page is alive and answers the close itself; a page that
    // does not say so in time is closed anyway.
    if (native) native.closeRequestSeen();
    runCloseHandlers();
    return;
  }
  const set = listeners.get(name);
  if (!set) return;
  for (const cb of Array.from(set)) {
    try {
      cb({ event: name, payload });
    } catch (e) {
      console.error('[bridge] listener of ' + name + ' failed', e);
    }
  }
}

function send(kind, name, args) {
  const id = nextId++;
  let json;
  try {
    json = JSON.stringify(args === undefined ? {} : args);
  } catch (e) {
    return Promise.reject('arguments are not serialisable: ' + e.message);
  }
  return new Promise((resolve, reject) => {
    pending.set(id, { resolve, reject });
    if (native) callNative(id, kind, name, json);
    else queued.push([id, kind, name, json]);
  });
}

// A call answered at once comes back as the call's own return value [status, data];
// a later answer arrives through the reply signal.
function callNative(id, kind, name, json) {
  native.call(id, kind, name, json, (answer) => {
    if (answer) onReply(id, answer[0], answer[1]);
  });
}

const invoke = (cmd, args) => send('command', String(cmd), args);
const plugin = (key, args) => send('plugin', key, args);

function connect() {
  if (!(window.qt && window.qt.webChannelTransport)) {
    setTimeout(connect, 5);
    return;
  }
  new QWebChannel(window.qt.webChannelTransport, (channel) => {
    const bridge = channel.objects.bridge;
    bridge.reply.connect(onReply);
    bridge.event.connect(onEvent);
    native = bridge;
    for (const [id, kind, name, json] of queued.splice(0)) callNative(id, kind, name, json);
  });
}

function runCloseHandlers() {
  let prevented = false;
  const event = {
    event: CLOSE_EVENT,
    windowLabel: config.label,
    preventDefault() {
      prevented = true;
    },
    isPreventDefault: () => prevented,
  };
  const handlers = Array.from(closeHandlers);
  Promise.all(
    handlers.map((cb) => {
      try {
        return Promise.resolve(cb(event)).catch((e) => console.error('[bridge] close handler failed', e));
      } catch (e) {
        console.error('[bridge] close handler failed', e);
        return undefined;
      }
    }),
  ).then(() => {
    if (!prevented) plugin('plugin:window|destroy', { label: config.label });
  });
}

async function listen(name, cb) {
  const event = String(name);
  await plugin('plugin:event|listen', { event });
  let set = listeners.get(event);
  if (!set) listeners.set(event, (set = new Set()));
  const entry = (e) => cb(e);
  set.add(entry);
  let active = true;
  return () => {
    if (!active) return;
    active = false;
    set.delete(entry);
    plugin('plugin:event|unlisten', { event }).catch(() => {});
  };
}

async function once(name, cb) {
  let unlisten = null;
  let fired = false;
  unlisten = await listen(name, (e) => {
    if (fired) return;
    fired = true;
    if (unlisten) unlisten();
    cb(e);
  });
  return unlisten;
}

function dialogOptions(options) {
  if (options === undefined || options === null) return {};
  if (typeof options === 'string') return { title: options };
  return options;
}

const desktop = {
  invoke,
  event: {
    listen,
    once,
    emit: (event, payload) => plugin('plugin:event|emit', { event: String(event), payload: payload === undefined ? null : payload }),
    emitTo: (label, event, payload) =>
      plugin('plugin:event|emit_to', { label: String(label), event: String(event), payload: payload === undefined ? null : payload }),
  },
  window: {
    current: () => ({ label: config.label }),
    getAll: () => plugin('plugin:window|get_all_windows', {}),
    create: (options) => plugin('plugin:webview|create_webview_window', options || {}),
    focus: (label) => plugin('plugin:window|set_focus', { label: String(label) }),
    close: (label) => plugin('plugin:window|close', { label: String(label) }),
    destroy: (label) => plugin('plugin:window|destroy', { label: String(label) }),
    setAlwaysOnTop: (label, on) => plugin('plugin:window|set_always_on_top', { label: String(label), value: !!on }),
    setFullscreen: (label, on) => plugin('plugin:window|set_fullscreen', { label: String(label), value: !!on }),
    isFullscreen: (label) => plugin('plugin:window|is_fullscreen', { label: String(label) }),
    onCloseRequested(cb) {
      closeHandlers.add(cb);
      if (closeHandlers.size === 1) plugin('plugin:event|listen', { event: CLOSE_EVENT }).catch(() => {});
      let active = true;
      return () => {
        if (!active) return;
        active = false;
        closeHandlers.delete(cb);
        if (closeHandlers.size === 0) plugin('plugin:event|unlisten', { event: CLOSE_EVENT }).catch(() => {});
      };
    },
  },
  dialog: {
    message: (message, options) => plugin('plugin:dialog|message', { ...dialogOptions(options), message: String(message), buttons: 'ok' }),
    ask: (message, options) => plugin('plugin:dialog|message', { ...dialogOptions(options), message: String(message), buttons: 'yesNo' }),
    confirm: (message, options) =>
      plugin('plugin:dialog|message', { ...dialogOptions(options), message: String(message), buttons: 'okCancel' }),
    open: (options) => plugin('plugin:dialog|open', options || {}),
    save: (options) => plugin('plugin:dialog|save', options || {}),
  },
  shell: {
    open: (url) => plugin('plugin:shell|open', { url: String(url) }),
  },
  notification: {
    isPermissionGranted: () => plugin('plugin:notification|is_permission_granted', {}),
    requestPermission: () => plugin('plugin:notification|request_permission', {}),
    send: (options) => {
      const o = typeof options === 'string' ? { title: options } : options || {};
      return plugin('plugin:notification|notify', { title: String(o.title ?? ''), body: String(o.body ?? '') });
    },
  },
  app: {
    getName: () => plugin('plugin:app|name', {}),
    getVersion: () => plugin('plugin:app|version', {}),
    getIdentifier: () => plugin('plugin:app|identifier', {}),
  },
};

Object.freeze(desktop.event);
Object.freeze(desktop.window);
Object.freeze(desktop.dialog);
Object.freeze(desktop.shell);
Object.freeze(desktop.notification);
Object.freeze(desktop.app);
Object.defineProperty(window, '__TAVRIN_DESKTOP__', { value: Object.freeze(desktop), enumerable: false, configurable: false, writable: false });
connect();
