// The Tavrix web view: the controllers with their states and cycle times, the
// chosen controller's items with live values, a history plot of ticked items,
// and writing a value to an item after a confirmation.
//
// Where the data comes from (all on the server that serves this page):
//   GET  api/status, api/controllers         every 2 s
//   GET  api/controllers/{c}/items           on choosing a controller, then
//                                            every 5 s (items that raise no
//                                            change events), every 1 s while
//                                            the event stream is down
//   GET  api/events?controller={c}           OnChangeItem, OnChangeState,
//                                            OnMessage and dropped
//   GET  api/history?controller=&item=&from= the plot (the newest rows of the
//        &order=desc                         window, newest first); live values
//                                            are added
//   PUT  api/controllers/{c}/items/{i}       writing a value
//
// Over TCP the server wants `Authorization: Bearer <token>`: open the page with
// ?token=<RpcToken>. The token is kept for the tab (sessionStorage) and taken
// out of the address bar. EventSource cannot send that header, so with a token
// the events are read from a fetch stream instead.
//
// Values arrive as the server's value JSON: numbers, texts, booleans and null
// as they are, Empty as {"$vt":0}, every other type as
// {"$vt":<variant type>,"text":<value text>}.
'use strict';

(function () {
  // ---------------------------------------------------------------------------
  // Settings

  const CONTROLLERS_EVERY_MS = 2000;
  const ITEMS_EVERY_MS_LIVE = 5000;
  const ITEMS_EVERY_MS_POLLING = 1000;
  const HIDDEN_EVERY_MS = 10000;          // while the tab is not shown
  const STREAM_RETRY_MS = [1000, 2000, 5000, 10000, 30000];
  const HISTORY_LIMIT = 20000;            // rows per item and request
  const PLOT_MAX_ROWS = 50000;
  const MESSAGES_KEPT = 50;

  const token = takeToken();

  // ---------------------------------------------------------------------------
  // State

  const state = {
    controllers: new Map(),   // name -> controller JSON
    chosen: null,             // the chosen controller's name
    items: new Map(),         // name -> item JSON of the chosen controller
    itemsLoaded: false,
    plotted: new Set(),       // item names ticked for the plot
    stream: null,             // the open event stream, { close() }
    live: false,              // the event stream is delivering
    streamFailures: 0,
    itemsTimer: 0,
    unauthorized: false,
  };

  const plot = {
    graph: null,
    names: [],                // series, in the plot's column order
    rows: [],                 // [Date, v0, v1, ...] sorted by time
    lastTime: new Map(),      // item name -> ms of its newest point
    generation: 0,            // bumps on every reload: late answers are dropped
    redrawPending: false,
  };

  const el = (id) => document.getElementById(id);

  // ---------------------------------------------------------------------------
  // The token

  function takeToken() {
    const url = new URL(window.location.href);
    const fromUrl = url.searchParams.get('token');
    let kept = null;
    try {
      if (fromUrl) window.sessionStorage.setItem('tavrix-token', fromUrl);
      kept = window.sessionStorage.getItem('tavrix-token');
    } catch (e) {
      kept = null;  // storage refused (private mode): the token lives in this page only
    }
    if (fromUrl) {
      url.searchParams.delete('token');
      window.history.replaceState(null, '', url.pathname + url.search + url.hash);
    }
    return fromUrl || kept || '';
  }

  function authHeaders(extra) {
    const headers = Object.assign({}, extra);
    if (token) headers.Authorization = 'Bearer ' + token;
    return headers;
  }

  // ---------------------------------------------------------------------------
  // Calls to the server

  class ApiError extends Error {
    constructor(status, error, fallback) {
      super(describeError(error) || fallback || ('HTTP status ' + status));
      this.status = status;
      this.error = error || null;
    }
  }

  // "E_INVALIDARG (0x80070057): The parameter is incorrect." from an error
  // object {"code","hresult","name","message"}.
  function describeError(error) {
    if (!error || typeof error !== 'object') return '';
    const name = error.name || error.hresult || (error.code !== undefined ? String(error.code) : '');
    const code = error.name && error.hresult ? ' (' + error.hresult + ')' : '';
    const message = error.message || '';
    if (!name) return message;
    return message ? name + code + ': ' + message : name + code;
  }

  async function api(method, path, body) {
    const init = { method, cache: 'no-store', headers: authHeaders({ Accept: 'application/json' }) };
    if (body !== undefined) {
      init.headers['Content-Type'] = 'application/json';
      init.body = JSON.stringify(body);
    }
    let response;
    try {
      response = await fetch(path, init);
    } catch (e) {
      throw new ApiError(0, null, 'the server is not reachable (' + e.message + ')');
    }
    const text = await response.text();
    let data = null;
    try {
      data = text ? JSON.parse(text) : null;
    } catch (e) {
      data = null;
    }
    if (response.status === 401) noteUnauthorized();
    if (!response.ok) {
      throw new ApiError(response.status, data && data.error,
                         'HTTP status ' + response.status + (text ? ': ' + text.slice(0, 200) : ''));
    }
    if (data === null && text) {
      throw new ApiError(response.status, null, 'the server sent no JSON: ' + text.slice(0, 200));
    }
    return data;
  }

  const enc = encodeURIComponent;
  const itemsPath = (c) => 'api/controllers/' + enc(c) + '/items';
  const itemPath = (c, i) => itemsPath(c) + '/' + enc(i);

  function noteUnauthorized() {
    if (state.unauthorized) return;
    state.unauthorized = true;
    showBanner(token
      ? 'The server refused the token. Open this page again with the right one: ' +
        window.location.origin + '/?token=<RpcToken>'
      : 'The server wants a token. Open this page as ' + window.location.origin +
        '/?token=<RpcToken> (the RpcToken setting of the server).');
  }

  function showBanner(text) {
    const banner = el('banner');
    banner.textContent = text;
    banner.hidden = !text;
  }

  // ---------------------------------------------------------------------------
  // Values

  // Names of the variant types a typed value may have (the array flag aside).
  const TYPE_NAMES = {
    2: 'Integer', 3: 'Long', 4: 'Single', 5: 'Double', 6: 'Currency', 7: 'Date',
    8: 'Text', 10: 'Error', 11: 'Boolean', 12: 'Variant', 14: 'Decimal', 16: 'Signed byte',
    17: 'Byte', 18: 'Unsigned integer', 19: 'Unsigned long', 20: '64-bit integer',
    21: 'Unsigned 64-bit integer', 22: 'Int', 23: 'UInt',
  };
  const NUMERIC_TYPES = new Set([2, 3, 4, 5, 6, 10, 14, 16, 17, 18, 19, 20, 21, 22, 23]);
  const VT_ARRAY = 0x2000;

  function isTyped(v) {
    return v !== null && typeof v === 'object' && !Array.isArray(v) && typeof v.$vt === 'number';
  }

  // The text a value shows on the page.
  function valueText(v) {
    if (v === null) return 'Null';
    if (v === undefined) return '';
    if (typeof v === 'number' || typeof v === 'string') return String(v);
    if (typeof v === 'boolean') return v ? 'true' : 'false';
    if (isTyped(v)) return v.$vt === 0 ? '' : String(v.text === undefined ? '' : v.text);
    if (v && typeof v === 'object' && '$object' in v) return '[' + (v.interface || 'object') + ']';
    return JSON.stringify(v);
  }

  function typeName(v) {
    if (v === null) return 'Null';
    if (typeof v === 'number') return 'Number';
    if (typeof v === 'string') return 'Text';
    if (typeof v === 'boolean') return 'Boolean';
    if (isTyped(v)) {
      if (v.$vt === 0) return 'Empty';
      if (v.$vt & VT_ARRAY) return 'Array of ' + (TYPE_NAMES[v.$vt & 0xfff] || 'type ' + (v.$vt & 0xfff));
      return TYPE_NAMES[v.$vt] || 'Type ' + v.$vt;
    }
    return 'Value';
  }

  // The number a value gives the plot, or null.
  function valueNumber(v) {
    if (typeof v === 'number') return Number.isFinite(v) ? v : null;
    if (typeof v === 'boolean') return v ? 1 : 0;
    if (isTyped(v) && NUMERIC_TYPES.has(v.$vt) && typeof v.text === 'string' && v.text.trim()) {
      const n = Number(v.text);
      return Number.isFinite(n) ? n : null;
    }
    return null;
  }

  // Times: the server writes them in its own wall-clock time, as a date's value
  // text ("2026-03-01 14:05:09.25", maybe followed by ";<day number>", or only
  // the day number) or as a history time "2026-03-01 14:05:09.250000". They
  // become Dates with the same wall-clock fields here, so the plot's axis
  // reads as the server wrote them.
  const DATE_RE = /^(\d{4})-(\d{2})-(\d{2})(?:[ T](\d{2}):(\d{2})(?::(\d{2})(?:\.(\d+))?)?)?$/;
  const DAY_MS = 86400000;
  const DAY_ZERO_MS = Date.UTC(1899, 11, 30);

  function parseTime(text) {
    if (typeof text !== 'string') return null;
    const readable = text.split(';')[0].trim();
    const m = DATE_RE.exec(readable);
    if (m) {
      const ms = m[7] ? Number((m[7] + '00').slice(0, 3)) : 0;
      const d = new Date(2000, 0, 1);
      d.setFullYear(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
      d.setHours(Number(m[4] || 0), Number(m[5] || 0), Number(m[6] || 0), ms);
      return Number.isNaN(d.getTime()) ? null : d;
    }
    const days = Number(readable);
    if (readable === '' || !Number.isFinite(days)) return null;
    // Days count by magnitude before day zero: -1.25 is 1899-12-29 06:00.
    const whole = Math.trunc(days);
    const fraction = Math.abs(days - whole);
    const u = new Date(DAY_ZERO_MS + whole * DAY_MS + Math.round(fraction * DAY_MS));
    return new Date(u.getUTCFullYear(), u.getUTCMonth(), u.getUTCDate(), u.getUTCHours(),
                    u.getUTCMinutes(), u.getUTCSeconds(), u.getUTCMilliseconds());
  }

  // An item's time stamp: its dateTime, whose fraction of a second is the
  // item's microsecond when it has one (the server may keep the two apart).
  function itemTime(item) {
    const d = item && item.dateTime;
    let t = null;
    if (isTyped(d) && d.$vt === 7) t = parseTime(d.text);
    else if (typeof d === 'string') t = parseTime(d);
    const us = microsecondOf(item);
    if (t && us > 0) t.setMilliseconds(Math.floor(us / 1000));
    return t;
  }

  function microsecondOf(item) {
    const us = item ? item.microsecond : 0;
    return Number.isInteger(us) && us > 0 && us < 1000000 ? us : 0;
  }

  // The time as the page shows it: the readable date text, with the
  // microsecond's milliseconds when the text has whole seconds.
  function timeText(item) {
    const d = item && item.dateTime;
    if (!isTyped(d)) return valueText(d);
    if (d.$vt === 0) return '';
    let text = String(d.text || '').split(';')[0];
    const us = microsecondOf(item);
    if (us > 0 && /\d{2}:\d{2}:\d{2}$/.test(text)) text += '.' + pad(Math.floor(us / 1000), 3);
    return text;
  }

  const pad = (n, w) => String(n).padStart(w || 2, '0');

  // "YYYY-MM-DD HH:MM:SS", what api/history takes for from and to.
  function queryTime(d) {
    return pad(d.getFullYear(), 4) + '-' + pad(d.getMonth() + 1) + '-' + pad(d.getDate()) + ' ' +
           pad(d.getHours()) + ':' + pad(d.getMinutes()) + ':' + pad(d.getSeconds());
  }

  // ---------------------------------------------------------------------------
  // Keyed table rows: rows stay in place between refreshes, so focus, ticks and
  // selections survive.

  function syncRows(tbody, keys, create, update) {
    const existing = new Map();
    for (const row of Array.from(tbody.rows)) existing.set(row.dataset.key, row);
    let previous = null;
    for (const key of keys) {
      let row = existing.get(key);
      if (row) {
        existing.delete(key);
      } else {
        row = create(key);
        row.dataset.key = key;
      }
      update(row, key);
      const wanted = previous ? previous.nextSibling : tbody.firstChild;
      if (row !== wanted) tbody.insertBefore(row, wanted);
      previous = row;
    }
    for (const row of existing.values()) row.remove();
  }

  function cell(row, className) {
    const td = document.createElement('td');
    if (className) td.className = className;
    row.appendChild(td);
    return td;
  }

  function setText(node, text) {
    if (node.textContent !== text) node.textContent = text;
  }

  // ---------------------------------------------------------------------------
  // Server status and controllers

  const CONTROLLER_STATE_CLASS = {
    0: 'idle', 1: 'good', 2: 'idle', 3: 'bad', 4: 'idle', 5: 'wait', 6: 'wait', 7: 'bad',
  };

  // "tvCtrlThreadConnectTimeoutWaiting" -> "Connect timeout waiting".
  function stateLabel(controller) {
    const raw = String(controller.stateName || '');
    if (!raw) return 'State ' + controller.state;
    const words = raw.replace(/^tvCtrlThread/, '').replace(/([a-z])([A-Z])/g, '$1 $2');
    return words.charAt(0).toUpperCase() + words.slice(1).toLowerCase();
  }

  function duration(seconds) {
    const s = Math.max(0, Math.floor(Number(seconds) || 0));
    const d = Math.floor(s / 86400);
    const h = Math.floor((s % 86400) / 3600);
    const m = Math.floor((s % 3600) / 60);
    if (d) return d + ' d ' + h + ' h';
    if (h) return h + ' h ' + m + ' min';
    if (m) return m + ' min ' + (s % 60) + ' s';
    return s + ' s';
  }

  function ms(value) {
    return typeof value === 'number' ? value + ' ms' : '–';
  }

  async function refreshControllers() {
    let status;
    let list;
    try {
      [status, list] = await Promise.all([api('GET', 'api/status'), api('GET', 'api/controllers')]);
    } catch (e) {
      setText(el('server-status'), 'No answer from the server: ' + e.message);
      setLiveStatus();
      return;
    }
    if (state.unauthorized) {
      state.unauthorized = false;
      showBanner('');
    }
    setText(el('server-status'),
            'Tavrix ' + (status.version || '') + ' · ' + status.controllers + ' controller' +
            (status.controllers === 1 ? '' : 's') + ' · up ' + duration(status.uptimeSeconds) +
            ' · ' + status.connections + ' connection' + (status.connections === 1 ? '' : 's'));
    state.controllers = new Map((list || []).map((c) => [c.name, c]));
    renderControllers();
    if (state.chosen === null) chooseFromAddress();
  }

  function renderControllers() {
    const tbody = el('controllers').tBodies[0];
    el('controllers-empty').hidden = state.controllers.size > 0;
    syncRows(tbody, Array.from(state.controllers.keys()), (name) => {
      const row = document.createElement('tr');
      const th = document.createElement('th');
      th.scope = 'row';
      const button = document.createElement('button');
      button.type = 'button';
      button.className = 'choose';
      button.textContent = name;
      button.addEventListener('click', () => { window.location.hash = enc(name); });
      th.appendChild(button);
      row.appendChild(th);
      const stateCell = cell(row, 'state');
      stateCell.appendChild(document.createElement('span')).className = 'badge';
      for (const c of ['cycle-last num', 'cycle-min num', 'cycle-max num', 'failed num',
                       'item-count num', 'description']) {
        cell(row, c);
      }
      return row;
    }, (row, name) => {
      const c = state.controllers.get(name);
      const chosen = name === state.chosen;
      row.classList.toggle('chosen', chosen);
      const button = row.querySelector('button.choose');
      button.setAttribute('aria-pressed', chosen ? 'true' : 'false');
      const badge = row.querySelector('.badge');
      setText(badge, stateLabel(c));
      badge.dataset.kind = CONTROLLER_STATE_CLASS[c.state] || 'idle';
      badge.title = (c.stateName || '') + ' (' + c.state + ')';
      row.dataset.state = String(c.state);
      const cycle = c.cycleMs || {};
      setText(row.querySelector('.cycle-last'), ms(cycle.last));
      setText(row.querySelector('.cycle-min'), ms(cycle.min));
      setText(row.querySelector('.cycle-max'), ms(cycle.max));
      setText(row.querySelector('.failed'), String(c.failedCycles ?? '–'));
      setText(row.querySelector('.item-count'), String(c.itemCount ?? '–'));
      setText(row.querySelector('.description'), c.description || '');
    });
  }

  // The controller named in the address (#Line1), else the first one.
  function chooseFromAddress() {
    const wanted = decodeHash();
    if (wanted !== null && state.controllers.has(wanted)) {
      choose(wanted);
    } else if (wanted !== null && wanted !== '') {
      el('items-note').textContent = 'There is no controller named "' + wanted + '".';
    } else if (state.controllers.size > 0) {
      choose(state.controllers.keys().next().value);
    }
  }

  function decodeHash() {
    const raw = window.location.hash.replace(/^#/, '');
    if (!raw) return null;
    try {
      return decodeURIComponent(raw);
    } catch (e) {
      return raw;
    }
  }

  async function controllersLoop() {
    await refreshControllers();
    window.setTimeout(controllersLoop, document.hidden ? HIDDEN_EVERY_MS : CONTROLLERS_EVERY_MS);
  }

  // ---------------------------------------------------------------------------
  // Items of the chosen controller

  const ITEM_QUALITY = { 0: ['Good', 'good'], 1: ['Failed', 'bad'], 2: ['Undefined', 'idle'] };
  const ITEM_ACCESS = { 0: 'read/write', 1: 'read only', 2: 'write only' };

  function choose(name) {
    if (state.chosen === name) return;
    state.chosen = name;
    state.items = new Map();
    state.itemsLoaded = false;
    state.plotted.clear();
    el('items').tBodies[0].replaceChildren();
    el('items-title').textContent = 'Items of ' + name;
    el('items-note').textContent = 'Loading the items…';
    el('items-note').hidden = false;
    el('messages').replaceChildren();
    el('messages-section').hidden = true;
    renderControllers();
    reloadPlot();
    openStream();
    scheduleItems(0);
  }

  function scheduleItems(delay) {
    window.clearTimeout(state.itemsTimer);
    state.itemsTimer = window.setTimeout(itemsLoop, delay);
  }

  async function itemsLoop() {
    const name = state.chosen;
    if (name !== null) await refreshItems(name);
    if (name !== state.chosen) return;  // choose() started a loop of its own
    const every = document.hidden ? HIDDEN_EVERY_MS
      : (state.live ? ITEMS_EVERY_MS_LIVE : ITEMS_EVERY_MS_POLLING);
    scheduleItems(every);
  }

  async function refreshItems(controller) {
    let list;
    try {
      list = await api('GET', itemsPath(controller));
    } catch (e) {
      if (controller !== state.chosen) return;
      el('items-note').textContent = 'The items could not be read: ' + e.message;
      el('items-note').hidden = false;
      return;
    }
    if (controller !== state.chosen) return;
    const fresh = new Map();
    for (const item of list || []) {
      fresh.set(item.name, item);
      noteValue(item.name, item);
    }
    state.items = fresh;
    state.itemsLoaded = true;
    renderItems();
  }

  // Merges an item's change (from an event) into what the page shows.
  function updateItem(change) {
    const item = state.items.get(change.name);
    if (!item) return;
    for (const key of ['value', 'dateTime', 'microsecond', 'state']) {
      if (key in change) item[key] = change[key];
    }
    noteValue(item.name, item);
    const row = rowOfItem(item.name);
    if (row) {
      updateItemRow(row, item.name);
      flash(row);
    }
  }

  function rowOfItem(name) {
    for (const row of el('items').tBodies[0].rows) {
      if (row.dataset.key === name) return row;
    }
    return null;
  }

  // Marks a changed value for a moment; a value that changes all the time
  // would only blink, so a row flashes at most every FLASH_GAP_MS.
  const FLASH_GAP_MS = 2000;

  function flash(row) {
    const now = Date.now();
    if (now - Number(row.dataset.flashed || 0) < FLASH_GAP_MS) return;
    row.dataset.flashed = String(now);
    const node = row.querySelector('.value');
    node.classList.remove('changed');
    void node.offsetWidth;  // restarts the animation
    node.classList.add('changed');
  }

  function renderItems() {
    const filter = el('item-filter').value.trim().toLowerCase();
    const names = Array.from(state.items.keys());
    const shown = filter ? names.filter((n) => n.toLowerCase().includes(filter)) : names;
    const table = el('items');
    table.hidden = shown.length === 0;
    const note = el('items-note');
    if (!state.itemsLoaded) {
      note.hidden = false;
    } else if (names.length === 0) {
      note.textContent = state.chosen + ' has no items.';
      note.hidden = false;
    } else if (shown.length === 0) {
      note.textContent = 'No item name contains "' + filter + '".';
      note.hidden = false;
    } else {
      note.hidden = true;
    }
    syncRows(table.tBodies[0], shown, createItemRow, updateItemRow);
  }

  function createItemRow(name) {
    const row = document.createElement('tr');
    row.dataset.item = name;
    const check = cell(row, 'check');
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.className = 'plot-toggle';
    box.setAttribute('aria-label', 'Plot ' + name);
    box.addEventListener('change', () => togglePlot(name, box.checked));
    check.appendChild(box);
    const th = document.createElement('th');
    th.scope = 'row';
    th.className = 'name';
    th.textContent = name;
    row.appendChild(th);
    cell(row, 'value');
    cell(row, 'time');
    cell(row, 'quality').appendChild(document.createElement('span')).className = 'badge';
    cell(row, 'access');
    cell(row, 'description');
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'write';
    button.textContent = 'Write…';
    button.setAttribute('aria-label', 'Write a value to ' + name);
    button.addEventListener('click', () => openWrite(name, button));
    cell(row, 'actions').appendChild(button);
    return row;
  }

  function updateItemRow(row, name) {
    const item = state.items.get(name);
    if (!item) return;
    row.querySelector('.plot-toggle').checked = state.plotted.has(name);
    const value = row.querySelector('.value');
    setText(value, valueText(item.value));
    value.title = typeName(item.value);
    value.dataset.type = typeName(item.value);
    const time = row.querySelector('.time');
    setText(time, timeText(item));
    time.title = item.microsecond ? 'microsecond ' + item.microsecond : '';
    const quality = ITEM_QUALITY[item.state] || ['State ' + item.state, 'idle'];
    const badge = row.querySelector('.quality .badge');
    setText(badge, quality[0]);
    badge.dataset.kind = quality[1];
    setText(row.querySelector('.access'), ITEM_ACCESS[item.attribute] || String(item.attribute ?? ''));
    setText(row.querySelector('.description'), item.description || '');
    const button = row.querySelector('button.write');
    const readOnly = item.attribute === 1;
    button.disabled = readOnly;
    button.title = readOnly ? name + ' is read only' : '';
  }

  // ---------------------------------------------------------------------------
  // Events: EventSource without a token, else a fetch stream with the header.

  function openStream() {
    if (state.stream) state.stream.close();
    state.stream = null;
    setLive(false);
    const controller = state.chosen;
    if (controller === null) return;
    const url = 'api/events?controller=' + enc(controller);
    const handlers = {
      open: () => {
        state.streamFailures = 0;
        setLive(true);
      },
      event: (name, data) => onEvent(controller, name, data),
      down: () => {
        setLive(false);
        scheduleItems(0);
      },
    };
    state.stream = (!token && window.EventSource) ? eventSourceStream(url, handlers)
                                                  : fetchStream(url, handlers);
  }

  const EVENT_NAMES = ['OnChangeItem', 'OnChangeState', 'OnMessage', 'dropped'];

  // The wait before the next try of a stream that failed `streamFailures`
  // times in a row.
  function retryDelay() {
    const wait = STREAM_RETRY_MS[Math.min(state.streamFailures, STREAM_RETRY_MS.length - 1)];
    state.streamFailures += 1;
    return wait;
  }

  function eventSourceStream(url, handlers) {
    let source = null;
    let closed = false;
    let retryTimer = 0;

    function open() {
      source = new EventSource(url);
      source.onopen = handlers.open;
      source.onerror = () => {
        handlers.down();
        // A lost connection is tried again by EventSource itself; an answer
        // other than a stream (an error status) ends it for good, so the page
        // tries again later. It polls meanwhile.
        if (source.readyState === EventSource.CLOSED && !closed) {
          retryTimer = window.setTimeout(open, retryDelay());
        }
      };
      for (const name of EVENT_NAMES) {
        source.addEventListener(name, (e) => handlers.event(name, e.data));
      }
    }

    open();
    return {
      close: () => {
        closed = true;
        window.clearTimeout(retryTimer);
        source.close();
      },
    };
  }

  function fetchStream(url, handlers) {
    let closed = false;
    let abort = null;
    let retryTimer = 0;

    async function run() {
      abort = new AbortController();
      let connected = false;
      try {
        const response = await fetch(url, {
          cache: 'no-store', signal: abort.signal,
          headers: authHeaders({ Accept: 'text/event-stream' }),
        });
        if (response.status === 401) noteUnauthorized();
        if (!response.ok || !response.body) throw new Error('HTTP status ' + response.status);
        connected = true;
        handlers.open();
        await readEvents(response.body, handlers.event);
      } catch (e) {
        if (closed) return;
      }
      if (closed) return;
      handlers.down();
      if (connected) state.streamFailures = 0;
      retryTimer = window.setTimeout(run, retryDelay());
    }

    run();
    return {
      close: () => {
        closed = true;
        window.clearTimeout(retryTimer);
        if (abort) abort.abort();
      },
    };
  }

  // Reads text/event-stream frames ("event: name", "data: ...", blank line)
  // from a response body, calling onEvent(name, data) per complete event.
  async function readEvents(body, onEvent) {
    const reader = body.getReader();
    const decoder = new TextDecoder();
    let buffer = '';
    let name = '';
    let data = [];
    for (;;) {
      const { value, done } = await reader.read();
      if (done) return;
      buffer += decoder.decode(value, { stream: true });
      let end;
      while ((end = buffer.search(/\r\n|\r|\n/)) >= 0) {
        const line = buffer.slice(0, end);
        buffer = buffer.slice(end + (buffer.startsWith('\r\n', end) ? 2 : 1));
        if (line === '') {
          if (data.length) onEvent(name || 'message', data.join('\n'));
          name = '';
          data = [];
        } else if (!line.startsWith(':')) {
          const colon = line.indexOf(':');
          const field = colon < 0 ? line : line.slice(0, colon);
          let text = colon < 0 ? '' : line.slice(colon + 1);
          if (text.startsWith(' ')) text = text.slice(1);
          if (field === 'event') name = text;
          else if (field === 'data') data.push(text);
        }
      }
    }
  }

  function onEvent(controller, name, data) {
    if (controller !== state.chosen) return;
    let params;
    try {
      params = JSON.parse(data);
    } catch (e) {
      return;  // not JSON: nothing this page can show
    }
    if (params.controller !== undefined && params.controller !== controller) return;
    const args = Array.isArray(params.args) ? params.args : [];
    if (name === 'OnChangeItem') {
      for (const change of args) {
        if (change && typeof change.name === 'string') updateItem(change);
      }
    } else if (name === 'OnChangeState') {
      refreshControllers();
    } else if (name === 'OnMessage') {
      for (const message of args) addMessage(message);
    } else if (name === 'dropped') {
      addNotice(params.count + ' events were dropped because the page fell behind; ' +
                'the values were read again.');
      scheduleItems(0);
    }
  }

  function setLive(live) {
    state.live = live;
    setLiveStatus();
  }

  function setLiveStatus() {
    const node = el('live-status');
    let mode;
    let text;
    if (state.chosen === null) {
      mode = 'offline';
      text = 'No controller chosen';
    } else if (state.live) {
      mode = 'live';
      text = 'Live: values arrive as they change';
    } else {
      mode = 'polling';
      text = 'Event stream down: reading values every ' + ITEMS_EVERY_MS_POLLING / 1000 + ' s';
    }
    node.dataset.mode = mode;
    setText(node, text);
  }

  // ---------------------------------------------------------------------------
  // Messages (OnMessage) of the chosen controller

  function addMessage(m) {
    if (!m || typeof m !== 'object') return;
    const li = document.createElement('li');
    const time = document.createElement('span');
    time.className = 'time';
    time.textContent = isTyped(m.dateTime) ? String(m.dateTime.text || '').split(';')[0] : '';
    const text = document.createElement('span');
    const parts = ['#' + m.number, m.description];
    if (m.source) parts.push('from ' + m.source);
    if (m.value !== undefined && valueText(m.value) !== '') parts.push('value ' + valueText(m.value));
    text.textContent = parts.filter(Boolean).join(' · ');
    li.append(time, text);
    prependMessage(li);
  }

  function addNotice(text) {
    const li = document.createElement('li');
    li.className = 'notice';
    li.textContent = text;
    prependMessage(li);
  }

  function prependMessage(li) {
    const list = el('messages');
    list.insertBefore(li, list.firstChild);
    while (list.children.length > MESSAGES_KEPT) list.lastChild.remove();
    el('messages-section').hidden = false;
  }

  // ---------------------------------------------------------------------------
  // History plot

  function togglePlot(name, on) {
    if (on) state.plotted.add(name);
    else state.plotted.delete(name);
    reloadPlot();
  }

  // The newest time the chosen controller's items carry: the window ends
  // there, in the server's clock; the browser's clock only when no item has
  // a time yet.
  function newestItemTime() {
    let newest = null;
    for (const item of state.items.values()) {
      const t = itemTime(item);
      if (t && (!newest || t > newest)) newest = t;
    }
    return newest || new Date();
  }

  async function reloadPlot() {
    const generation = ++plot.generation;
    const names = Array.from(state.plotted);
    const controller = state.chosen;
    plot.names = names;
    plot.rows = [];
    plot.lastTime = new Map();
    if (names.length === 0 || controller === null) {
      drawPlot(true);
      setText(el('plot-note'), 'Tick items in the "Plot" column to draw their history; ' +
              'new values are added as they arrive.');
      return;
    }
    setText(el('plot-note'), 'Reading the history of ' + names.join(', ') + '…');
    const windowSeconds = Number(el('history-window').value) || 600;
    const from = new Date(newestItemTime().getTime() - windowSeconds * 1000);
    const answers = await Promise.all(names.map((item) => {
      const query = 'controller=' + enc(controller) + '&item=' + enc(item) +
                    '&from=' + enc(queryTime(from)) + '&limit=' + HISTORY_LIMIT +
                    '&order=desc';
      // The newest rows, so that a window holding more than the limit still
      // reaches now; they come newest first and are plotted oldest first.
      return api('GET', 'api/history?' + query).then((r) => ({ rows: (r.rows || []).reverse() }),
                                                      (e) => ({ error: e }));
    }));
    if (generation !== plot.generation) return;  // the choice changed meanwhile

    const points = [];
    const notes = [];
    answers.forEach((answer, series) => {
      if (answer.error) {
        notes.push(names[series] + ': ' + answer.error.message);
        return;
      }
      let numeric = 0;
      for (const row of answer.rows) {
        const t = parseTime(row.time);
        const v = valueNumber(row.value);
        if (t === null || v === null) continue;
        points.push([t, series, v]);
        numeric += 1;
      }
      if (answer.rows.length >= HISTORY_LIMIT) {
        notes.push(names[series] + ': only the latest ' + HISTORY_LIMIT +
                   ' rows of the window; choose a shorter one to see it all');
      } else if (numeric === 0) {
        notes.push(names[series] + ': no recorded numbers in this window; ' +
                   'showing values from now on');
      }
    });
    points.sort((a, b) => a[0] - b[0]);
    for (const [t, series, v] of points) {
      addPoint(t, series, v);
      const name = names[series];
      plot.lastTime.set(name, Math.max(plot.lastTime.get(name) || 0, t.getTime()));
    }
    // The value the page shows now, when the history has not caught up to it.
    names.forEach((name) => noteValue(name, state.items.get(name)));
    drawPlot(true);
    setText(el('plot-note'), notes.length ? notes.join('. ') + '.'
      : 'History of the ' + el('history-window').selectedOptions[0].textContent +
        ', with new values as they arrive.');
  }

  // A value the page learned (from the item list or an event): a new point
  // when its item is plotted and the time is newer than the plot's last one.
  function noteValue(name, item) {
    if (!item || !state.plotted.has(name)) return;
    const series = plot.names.indexOf(name);
    if (series < 0) return;
    const t = itemTime(item);
    const v = valueNumber(item.value);
    if (t === null || v === null) return;
    if (t.getTime() <= (plot.lastTime.get(name) || 0)) return;
    plot.lastTime.set(name, t.getTime());
    addPoint(t, series, v);
    schedulePlotRedraw();
  }

  // Inserts a point in time order; points at the same time share a row.
  function addPoint(t, series, v) {
    const rows = plot.rows;
    const time = t.getTime();
    let lo = 0;
    let hi = rows.length;
    if (hi > 0 && rows[hi - 1][0].getTime() <= time) {
      lo = hi - 1;  // the usual case: newest last
    }
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (rows[mid][0].getTime() < time) lo = mid + 1;
      else hi = mid;
    }
    if (lo < rows.length && rows[lo][0].getTime() === time) {
      rows[lo][series + 1] = v;
      return;
    }
    const row = new Array(plot.names.length + 1).fill(null);
    row[0] = t;
    row[series + 1] = v;
    rows.splice(lo, 0, row);
    if (rows.length > PLOT_MAX_ROWS) rows.splice(0, rows.length - PLOT_MAX_ROWS);
  }

  function schedulePlotRedraw() {
    if (plot.redrawPending) return;
    plot.redrawPending = true;
    window.setTimeout(() => {
      plot.redrawPending = false;
      drawPlot(false);
    }, 500);
  }

  function drawPlot(rebuild) {
    const div = el('plot');
    div.dataset.rows = String(plot.rows.length);  // how many time points are drawn
    if (plot.rows.length === 0) {
      if (plot.graph) plot.graph.destroy();
      plot.graph = null;
      div.hidden = true;
      el('plot-legend').replaceChildren();
      return;
    }
    if (typeof window.Dygraph !== 'function') {
      setText(el('plot-note'), 'The plot library (lib/dygraphs/dygraph.min.js) did not load.');
      return;
    }
    div.hidden = false;
    div.setAttribute('aria-label', 'History plot of ' + plot.names.join(', '));
    if (plot.graph && !rebuild) {
      plot.graph.updateOptions({ file: plot.rows });
      return;
    }
    if (plot.graph) plot.graph.destroy();
    plot.graph = new window.Dygraph(div, plot.rows, {
      labels: ['Time'].concat(plot.names),
      connectSeparatedPoints: true,
      drawPoints: plot.rows.length < 200,
      legend: 'always',
      labelsDiv: el('plot-legend'),
      labelsSeparateLines: false,
      labelsKMB: true,
      strokeWidth: 1.5,
      colors: ['#1f6fb2', '#c2410c', '#15803d', '#7c3aed', '#b91c1c', '#0f766e', '#a16207'],
      axes: { x: { axisLabelWidth: 70, axisLabelFormatter: timeAxisLabel },
              y: { axisLabelWidth: 60 } },
    });
  }

  // Times of day on the axis while the plot spans less than two days (above
  // that the library's own labels, with dates), as fine as the span needs.
  function timeAxisLabel(date, granularity, options, graph) {
    const [from, to] = graph.xAxisRange();
    const span = to - from;
    if (span > 2 * DAY_MS) return window.Dygraph.dateAxisLabelFormatter(date, granularity, options);
    let text = pad(date.getHours()) + ':' + pad(date.getMinutes());
    if (span <= 30 * 60000) text += ':' + pad(date.getSeconds());
    if (span <= 20000) text += '.' + Math.floor(date.getMilliseconds() / 100);
    return text;
  }

  // ---------------------------------------------------------------------------
  // Writing a value: the value and how to send it, a confirmation, the outcome.

  const write = { item: null, button: null, body: null };

  function openWrite(name, button) {
    const item = state.items.get(name);
    if (!item) return;
    write.item = name;
    write.button = button;
    el('write-item').textContent = name;
    el('write-controller').textContent = state.chosen;
    el('write-current').textContent = valueText(item.value) || '(empty)';
    el('write-current').title = typeName(item.value);
    const input = el('write-value');
    input.value = valueText(item.value);
    el('write-kind').value = 'same';
    el('write-kind').options[0].textContent = 'the type it has now (' + typeName(item.value) + ')';
    showWritePane('write-form');
    updatePreview();
    const dialog = el('write-dialog');
    if (!dialog.open) dialog.showModal();
    input.focus();
    input.select();
  }

  function showWritePane(id) {
    for (const pane of el('write-dialog').querySelectorAll('.pane')) pane.hidden = pane.id !== id;
  }

  // The value JSON the server gets for `text` sent as `kind`; throws an Error
  // that names what is wrong.
  function encodeValue(text, kind, current) {
    if (kind === 'same') {
      if (typeof current === 'number') kind = 'number';
      else if (typeof current === 'string') kind = 'text';
      else if (typeof current === 'boolean') kind = 'boolean';
      else if (isTyped(current) && current.$vt !== 0) return { $vt: current.$vt, text };
      else kind = 'auto';
    }
    switch (kind) {
      case 'number': {
        const t = text.trim();
        const n = Number(t);
        if (t === '' || !Number.isFinite(n)) {
          throw new Error('"' + text + '" is not a number');
        }
        return n;
      }
      case 'text':
        return text;
      case 'boolean': {
        const t = text.trim().toLowerCase();
        if (['true', '-1', '1', 'yes', 'on'].includes(t)) return true;
        if (['false', '0', 'no', 'off'].includes(t)) return false;
        throw new Error('"' + text + '" is neither true nor false');
      }
      case 'typed': {
        const m = /^\s*(\d+)\s*,/.exec(text);
        if (!m) throw new Error('a typed text starts with its type number and a comma, as in 17,5');
        return { $vt: Number(m[1]), text: text.slice(m[0].length) };
      }
      case 'json':
        try {
          return JSON.parse(text);
        } catch (e) {
          throw new Error('not JSON: ' + e.message);
        }
      default: {  // auto: a JSON value when it reads as one, else the text
        try {
          const v = JSON.parse(text);
          if (v === null || ['number', 'string', 'boolean'].includes(typeof v) || isTyped(v)) return v;
        } catch (e) {
          // a plain text
        }
        return text;
      }
    }
  }

  function readWriteForm() {
    const item = state.items.get(write.item);
    return encodeValue(el('write-value').value, el('write-kind').value, item ? item.value : null);
  }

  function updatePreview() {
    const error = el('write-error');
    const input = el('write-value');
    try {
      const value = readWriteForm();
      error.hidden = true;
      input.removeAttribute('aria-invalid');
      el('write-preview').textContent = 'Sends ' + JSON.stringify({ value }) + ' (' + typeName(value) + ')';
      return value;
    } catch (e) {
      error.textContent = e.message;
      error.hidden = false;
      input.setAttribute('aria-invalid', 'true');
      el('write-preview').textContent = '';
      return undefined;
    }
  }

  function askWrite(event) {
    event.preventDefault();
    const value = updatePreview();
    if (value === undefined) {
      el('write-value').focus();
      return;
    }
    write.body = { value };
    const question = el('write-question');
    question.replaceChildren();
    const strong = (text) => {
      const s = document.createElement('strong');
      s.textContent = text;
      return s;
    };
    question.append('Write ', strong(valueText(value) || '(empty)'), ' (' + typeName(value) + ') to ',
                    strong(write.item), ' of ', strong(state.chosen), '?');
    showWritePane('write-confirm');
    el('write-confirm-button').focus();
  }

  async function doWrite() {
    const controller = state.chosen;
    const name = write.item;
    const button = el('write-confirm-button');
    button.disabled = true;
    const outcome = el('write-outcome');
    let text;
    let ok = false;
    try {
      const answer = await api('PUT', itemPath(controller, name), write.body);
      const result = (answer && answer.result) || {};
      ok = true;
      text = sentence('Wrote ' + (valueText(write.body.value) || '(empty)') + ' to ' + name + ': ' +
                      (describeError(result) || 'done'));
    } catch (e) {
      text = sentence('The write to ' + name + ' failed: ' + e.message);
    } finally {
      button.disabled = false;
    }
    outcome.textContent = text;
    outcome.dataset.ok = ok ? 'true' : 'false';
    const status = el('write-status');
    status.textContent = text;
    status.dataset.ok = ok ? 'true' : 'false';
    status.hidden = false;
    showWritePane('write-result');
    el('write-result').querySelector('[data-close]').focus();
    if (controller === state.chosen) scheduleItems(0);
  }

  function sentence(text) {
    return /[.!?]$/.test(text) ? text : text + '.';
  }

  function closeWrite() {
    const dialog = el('write-dialog');
    if (dialog.open) dialog.close();
  }

  function setUpWriteDialog() {
    const dialog = el('write-dialog');
    el('write-form').addEventListener('submit', askWrite);
    el('write-value').addEventListener('input', updatePreview);
    el('write-kind').addEventListener('change', updatePreview);
    el('write-back').addEventListener('click', () => {
      showWritePane('write-form');
      el('write-value').focus();
    });
    el('write-again').addEventListener('click', () => openWrite(write.item, write.button));
    el('write-confirm-button').addEventListener('click', doWrite);
    for (const b of dialog.querySelectorAll('[data-close]')) b.addEventListener('click', closeWrite);
    dialog.addEventListener('close', () => {
      if (write.button && write.button.isConnected) write.button.focus();
    });
  }

  // ---------------------------------------------------------------------------
  // Start

  function start() {
    setUpWriteDialog();
    el('item-filter').addEventListener('input', renderItems);
    el('history-window').addEventListener('change', reloadPlot);
    window.addEventListener('hashchange', () => {
      const wanted = decodeHash();
      if (wanted !== null && state.controllers.has(wanted)) choose(wanted);
    });
    setLiveStatus();
    controllersLoop();
  }

  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', start);
  } else {
    start();
  }
})();
