// The remote console in the browser: logs in over the server's remote-console WebSocket, shows
// the server log as it is written, runs command lines and lists the resources with buttons that
// start, stop and restart them through the console commands.
'use strict';

(() => {
  const MAGIC = 0x54523402;
  const CLIENT_MARKER = 0x86;
  const SEND = { COMMAND: 1, LOGIN: 2, WATCH: 3 };
  const RECEIVE = { OUTPUT: 1, LOGIN_RESULT: 2, RESOURCES: 3 };
  const WATCH_LOG = 1;
  const WATCH_RESOURCES = 2;
  const RESOURCE_STATES = ['stopped', 'running', 'starting', 'changing'];
  const MAX_LOG_LINES = 5000;
  const MAX_HISTORY = 100;
  const HISTORY_KEY = 'halden.admin.history';
  const SERVER_KEY = 'halden.admin.server';

  const $ = (id) => document.getElementById(id);
  const encoder = new TextEncoder();
  const decoder = new TextDecoder();

  // Messages -------------------------------------------------------------------------------

  function varUInt(value) {
    const bytes = [];
    do {
      let byte = value & 0x7f;
      value = Math.floor(value / 128);
      if (value > 0) byte |= 0x80;
      bytes.push(byte);
    } while (value > 0);
    return bytes;
  }

  function stringBytes(text) {
    const utf8 = encoder.encode(text);
    const prefix = varUInt(utf8.length);
    const out = new Uint8Array(prefix.length + utf8.length);
    out.set(prefix, 0);
    out.set(utf8, prefix.length);
    return out;
  }

  function clientMessage(id, body) {
    const out = new Uint8Array(9 + body.length);
    const view = new DataView(out.buffer);
    view.setUint8(0, CLIENT_MARKER);
    view.setUint32(1, MAGIC, true);
    view.setUint32(5, id, true);
    out.set(body, 9);
    return out.buffer;
  }

  class Reader {
    constructor(buffer) {
      this.view = new DataView(buffer);
      this.bytes = new Uint8Array(buffer);
      this.at = 0;
    }
    need(count) {
      if (this.at + count > this.bytes.length) throw new RangeError('message too short');
    }
    u8() {
      this.need(1);
      return this.view.getUint8(this.at++);
    }
    u32() {
      this.need(4);
      const value = this.view.getUint32(this.at, true);
      this.at += 4;
      return value;
    }
    varUInt() {
      let value = 0;
      for (let shift = 0; shift < 35; shift += 7) {
        const byte = this.u8();
        value += (byte & 0x7f) * 2 ** shift;
        if (!(byte & 0x80)) return value;
      }
      throw new RangeError('bad length');
    }
    string() {
      const length = this.varUInt();
      this.need(length);
      const text = decoder.decode(this.bytes.subarray(this.at, this.at + length));
      this.at += length;
      return text;
    }
  }

  // Page state -----------------------------------------------------------------------------

  let socket = null;
  let loggedIn = false;
  let history = [];
  let historyAt = 0;
  let lastLoginNote = '';

  try {
    history = JSON.parse(localStorage.getItem(HISTORY_KEY) || '[]').slice(-MAX_HISTORY);
  } catch (error) {
    history = [];
  }
  historyAt = history.length;

  function setStatus(text, kind) {
    const status = $('status');
    status.textContent = text;
    status.className = 'status' + (kind ? ' ' + kind : '');
  }

  function showConsole(visible) {
    $('console').hidden = !visible;
    $('login').hidden = visible;
    if (visible) $('command').focus();
    else $('password').focus();
  }

  function addLine(level, text) {
    const log = $('log');
    const atBottom = log.scrollHeight - log.scrollTop - log.clientHeight < 8;
    const line = document.createElement('div');
    line.className = typeof level === 'number' ? 'line-' + (level >= 0 && level <= 6 ? level : 0) : 'line-' + level;
    line.textContent = text;
    log.appendChild(line);
    while (log.childElementCount > MAX_LOG_LINES) log.firstElementChild.remove();
    if (atBottom) log.scrollTop = log.scrollHeight;
  }

  function showResources(resources) {
    const body = $('resources').tBodies[0];
    body.replaceChildren();
    for (const resource of resources) {
      const row = body.insertRow();
      row.dataset.resource = resource.name;
      row.insertCell().textContent = resource.name;
      const state = row.insertCell();
      const stateName = RESOURCE_STATES[resource.state] || 'unknown';
      state.textContent = stateName;
      state.className = 'state-' + stateName;
      const actions = row.insertCell();
      actions.className = 'actions';
      for (const command of ['start', 'stop', 'restart']) {
        const button = document.createElement('button');
        button.type = 'button';
        button.textContent = command[0].toUpperCase() + command.slice(1);
        button.dataset.command = command;
        const running = resource.state === 1;
        button.disabled = command === 'start' ? running : !running;
        button.addEventListener('click', () => runCommand('/' + command + ' ' + resource.name));
        actions.appendChild(button);
      }
    }
  }

  // Connection -----------------------------------------------------------------------------

  function socketUrl(server) {
    if (/^wss?:\/\//i.test(server)) return server;
    const scheme = location.protocol === 'https:' ? 'wss' : 'ws';
    return scheme + '://' + server + '/';
  }

  function send(id, body) {
    if (socket && socket.readyState === WebSocket.OPEN) socket.send(clientMessage(id, body));
  }

  function runCommand(line) {
    if (!line) return;
    addLine('local', '> ' + line);
    send(SEND.COMMAND, stringBytes(line));
  }

  function handleMessage(buffer) {
    const reader = new Reader(buffer);
    if (reader.u32() !== MAGIC) return;
    const id = reader.u32();
    if (id === RECEIVE.OUTPUT) {
      const level = reader.u8();
      const text = reader.string();
      if (loggedIn) addLine(level, text);
      else lastLoginNote = text;
    } else if (id === RECEIVE.LOGIN_RESULT) {
      if (reader.u8() === 1) {
        loggedIn = true;
        $('password').value = '';
        $('login-message').textContent = '';
        setStatus('Connected to ' + socket.url, 'online');
        showConsole(true);
        send(SEND.WATCH, new Uint8Array([WATCH_LOG | WATCH_RESOURCES]));
      } else {
        $('login-message').textContent = lastLoginNote || 'The password was not accepted.';
        lastLoginNote = '';
        socket.close();
      }
    } else if (id === RECEIVE.RESOURCES) {
      const count = reader.varUInt();
      const resources = [];
      for (let i = 0; i < count; ++i) resources.push({ name: reader.string(), state: reader.u8() });
      showResources(resources);
    }
  }

  function connect(server, password) {
    if (socket) socket.close();
    loggedIn = false;
    lastLoginNote = '';
    let url;
    try {
      url = socketUrl(server);
      socket = new WebSocket(url);
    } catch (error) {
      $('login-message').textContent = 'Not a server address: ' + server;
      return;
    }
    const current = socket;
    socket.binaryType = 'arraybuffer';
    setStatus('Connecting to ' + url + ' ...');
    $('connect').disabled = true;
    socket.addEventListener('open', () => {
      send(SEND.LOGIN, stringBytes(password));
    });
    socket.addEventListener('message', (event) => {
      if (!(event.data instanceof ArrayBuffer)) return;
      try {
        handleMessage(event.data);
      } catch (error) {
        // A message this page cannot read is skipped; the next one may well be fine.
      }
    });
    socket.addEventListener('close', (event) => {
      if (socket !== current) return;
      $('connect').disabled = false;
      const wasLoggedIn = loggedIn;
      loggedIn = false;
      socket = null;
      showConsole(false);
      if (wasLoggedIn) {
        setStatus('Disconnected', 'offline');
        $('login-message').textContent = 'The connection was closed' + (event.reason ? ': ' + event.reason : '.');
      } else {
        setStatus('Not connected', 'offline');
        if (!$('login-message').textContent)
          $('login-message').textContent = 'Could not reach the remote console at ' + url + '.';
      }
    });
  }

  // Default server address: ?server=host:port, then the last one used, then this host with the
  // remote-console port that the server publishes beside the page.
  async function defaultServer() {
    const given = new URLSearchParams(location.search).get('server');
    if (given) return given;
    const remembered = localStorage.getItem(SERVER_KEY);
    if (remembered) return remembered;
    try {
      const response = await fetch('settings.json', { cache: 'no-store' });
      if (response.ok) {
        const settings = await response.json();
        if (Number.isInteger(settings.rconPort)) return location.hostname + ':' + settings.rconPort;
      }
    } catch (error) {
      // Served without the settings: fall back to this page's own host and port.
    }
    return location.host;
  }

  // Wiring -----------------------------------------------------------------------------------

  $('login').addEventListener('submit', (event) => {
    event.preventDefault();
    const server = $('server').value.trim();
    if (!server) {
      $('login-message').textContent = 'Which server?';
      return;
    }
    localStorage.setItem(SERVER_KEY, server);
    $('login-message').textContent = '';
    connect(server, $('password').value);
  });

  $('command-form').addEventListener('submit', (event) => {
    event.preventDefault();
    const input = $('command');
    const line = input.value.trim();
    if (!line) return;
    runCommand(line);
    if (history[history.length - 1] !== line) history.push(line);
    history = history.slice(-MAX_HISTORY);
    historyAt = history.length;
    localStorage.setItem(HISTORY_KEY, JSON.stringify(history));
    input.value = '';
  });

  $('command').addEventListener('keydown', (event) => {
    if (event.key !== 'ArrowUp' && event.key !== 'ArrowDown') return;
    event.preventDefault();
    historyAt = Math.max(0, Math.min(history.length, historyAt + (event.key === 'ArrowUp' ? -1 : 1)));
    event.target.value = history[historyAt] || '';
  });

  $('clear').addEventListener('click', () => $('log').replaceChildren());
  $('disconnect').addEventListener('click', () => {
    if (socket) socket.close();
  });

  defaultServer().then((server) => {
    if (!$('server').value) $('server').value = server;
  });
  showConsole(false);
})();
