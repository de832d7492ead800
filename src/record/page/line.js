// SPDX-License-Identifier: Apache-2.0
// The line's page: polls the collector's API and draws what it answers.
// Every text from a record or a state goes into the page as text
// (textContent), never as markup: names and messages come from the stations.
"use strict";

const SVG_NS = "http://www.w3.org/2000/svg";
const POLL_MS = 2000;
// The month-wide queries change slowly; they run every this many polls.
const SLOW_EVERY = 5;
const RECORDS_SHOWN = 100;
const HOUR_MS = 3600 * 1000;
const DAY_MS = 24 * HOUR_MS;

function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined && text !== null) node.textContent = String(text);
  return node;
}

function svgEl(tag, attributes, text) {
  const node = document.createElementNS(SVG_NS, tag);
  for (const [name, value] of Object.entries(attributes || {})) node.setAttribute(name, String(value));
  if (text !== undefined) node.textContent = String(text);
  return node;
}

function percent(yieldValue, boards) {
  return boards > 0 ? Number(yieldValue).toFixed(1) + "%" : "–";
}

function query(params) {
  const search = new URLSearchParams();
  for (const [name, value] of Object.entries(params)) {
    if (value !== undefined && value !== null && value !== "") search.set(name, value);
  }
  const text = search.toString();
  return text ? "?" + text : "";
}

async function getJson(path) {
  const response = await fetch(path, { cache: "no-store" });
  if (!response.ok) throw new Error(path + ": HTTP " + response.status);
  return response.json();
}

async function getJsonLines(path) {
  const response = await fetch(path, { cache: "no-store" });
  if (!response.ok) throw new Error(path + ": HTTP " + response.status);
  const text = await response.text();
  return text.split("\n").filter((line) => line.trim() !== "").map((line) => JSON.parse(line));
}

// Windows of time, in UTC as the record keeps it.
function startOfUtcDay(ms) {
  return Math.floor(ms / DAY_MS) * DAY_MS;
}
function windows(now) {
  const hourStart = Math.floor(now / HOUR_MS) * HOUR_MS - 23 * HOUR_MS;
  const dayStart = startOfUtcDay(now) - 29 * DAY_MS;
  return {
    today: new Date(startOfUtcDay(now)).toISOString(),
    hourStart,
    dayStart,
    hourFrom: new Date(hourStart).toISOString(),
    dayFrom: new Date(dayStart).toISOString(),
  };
}

// ---- stations

function stationCard(name, live, today) {
  const card = el("article", "station");
  card.dataset.station = name;
  const silent = !live || live.silent;
  if (silent) card.classList.add("silent");

  const head = el("header");
  head.append(el("h3", "station-name", name));
  if (silent) head.append(el("span", "badge badge-silent", "silent"));
  card.append(head);

  const boards = today ? today.boards : 0;
  const facts = el("p", "station-facts");
  facts.append(el("span", "boards-today", boards), document.createTextNode(" boards today · yield "),
    el("span", "yield-today", percent(today ? today.yield : 0, boards)));
  card.append(facts);
  const seen = el("p", "last-seen", live ? "last heard " + new Date(live.lastSeen).toLocaleTimeString() : "no state heard");
  card.append(seen);

  if (live && live.slots.length > 0) {
    const table = el("table", "slots");
    const headRow = el("tr");
    for (const title of ["Slot", "State", "Step", "Bridge", "Boards", "Pass", "Fail"]) headRow.append(el("th", "", title));
    table.append(el("thead"));
    table.tHead.append(headRow);
    const body = el("tbody");
    for (const slot of live.slots) {
      const row = el("tr", "slot");
      row.dataset.slot = slot.board;
      row.dataset.state = slot.state;
      row.append(el("td", "slot-name", slot.board));
      const state = el("td");
      const label = slot.state === "pass" || slot.state === "fail" ? slot.state.toUpperCase() : slot.state;
      state.append(el("span", "badge state-" + slot.state, label));
      row.append(state);
      row.append(el("td", "slot-step", slot.state === "updating" ? slot.step : ""));
      row.append(el("td", "slot-bridge", slot.bridge));
      row.append(el("td", "num", slot.boards), el("td", "num", slot.passed), el("td", "num", slot.failed));
      body.append(row);
    }
    table.append(body);
    card.append(table);
  }
  return card;
}

function drawStations(live, today) {
  const byName = new Map(live.map((station) => [station.name, station]));
  const todayByName = new Map(today.map((row) => [row.key, row]));
  const names = [...new Set([...byName.keys(), ...todayByName.keys()])].sort();
  const container = document.getElementById("stations");
  if (names.length === 0) {
    container.replaceChildren(el("p", "empty", "No station has reported yet."));
    return;
  }
  container.replaceChildren(...names.map((name) => stationCard(name, byName.get(name), todayByName.get(name))));
}

// ---- plots

// Bars of yield per period; a period without boards has no bar.
function drawYieldPlot(svg, rows, start, step, count, label) {
  const width = 720, height = 200, left = 40, right = 8, top = 10, bottom = 24;
  const plotWidth = width - left - right, plotHeight = height - top - bottom;
  const byKey = new Map(rows.map((row) => [row.key, row]));
  const nodes = [];
  for (const level of [0, 50, 100]) {
    const y = top + plotHeight * (1 - level / 100);
    nodes.push(svgEl("line", { x1: left, x2: width - right, y1: y, y2: y, class: "grid" }));
    nodes.push(svgEl("text", { x: left - 4, y: y + 4, class: "axis", "text-anchor": "end" }, level + "%"));
  }
  const slotWidth = plotWidth / count;
  for (let i = 0; i < count; i++) {
    const when = new Date(start + i * step);
    const key = label.key(when);
    const row = byKey.get(key);
    const x = left + i * slotWidth;
    if (row && row.boards > 0) {
      const barHeight = plotHeight * row.yield / 100;
      const bar = svgEl("rect", {
        x: x + 1, y: top + plotHeight - barHeight, width: Math.max(slotWidth - 2, 1), height: barHeight,
        class: row.yield >= 95 ? "bar good" : row.yield >= 80 ? "bar fair" : "bar poor",
      });
      bar.dataset.key = key;
      bar.append(svgEl("title", {}, key + ": " + percent(row.yield, row.boards) + " of " + row.boards + " boards"));
      nodes.push(bar);
    }
    if (i % label.every === 0) {
      nodes.push(svgEl("text", { x: x + slotWidth / 2, y: height - 6, class: "axis", "text-anchor": "middle" },
        label.text(when)));
    }
  }
  svg.replaceChildren(...nodes);
}

const HOUR_LABEL = {
  key: (date) => date.toISOString().slice(0, 13),
  text: (date) => date.toISOString().slice(11, 13) + ":00",
  every: 3,
};
const DAY_LABEL = {
  key: (date) => date.toISOString().slice(0, 10),
  text: (date) => date.toISOString().slice(5, 10),
  every: 5,
};

// ---- tables

function row(cells) {
  const tr = el("tr");
  for (const [text, className] of cells) tr.append(el("td", className || "", text));
  return tr;
}

function drawFailures(rows) {
  const body = document.querySelector("#failures tbody");
  if (rows.length === 0) {
    body.replaceChildren(row([["No failures.", "empty"]]));
    return;
  }
  body.replaceChildren(...rows.map((failure) => row([
    [failure.code === null ? "–" : failure.code, "num"], [failure.message], [failure.boards, "num"],
    [failure.lastEnded ? new Date(failure.lastEnded).toLocaleString() : ""],
  ])));
}

// Shipped: boards that passed with that firmware on them.
function drawFirmware(rows) {
  const body = document.querySelector("#firmware tbody");
  const shipped = rows.filter((firmware) => firmware.passed > 0);
  if (shipped.length === 0) {
    body.replaceChildren(row([["No boards shipped.", "empty"]]));
    return;
  }
  body.replaceChildren(...shipped.map((firmware) => row([[firmware.key || "(none read)"], [firmware.passed, "num"]])));
}

// Keeps the chosen value of a filter while its choices change.
function fillSelect(select, values) {
  const chosen = select.value;
  const options = [el("option", "", "all")];
  options[0].value = "";
  const all = new Set(values);
  if (chosen) all.add(chosen);
  for (const value of [...all].sort()) {
    const option = el("option", "", value);
    option.value = value;
    options.push(option);
  }
  select.replaceChildren(...options);
  select.value = chosen;
}

function showRecord(record) {
  const list = document.getElementById("record-fields");
  const nodes = [];
  for (const [name, value] of Object.entries(record)) {
    nodes.push(el("dt", "", name));
    nodes.push(el("dd", "", value === null ? "null" : typeof value === "object" ? JSON.stringify(value) : value));
  }
  list.replaceChildren(...nodes);
  document.getElementById("record-detail").hidden = false;
}

function drawRecords(records) {
  const body = document.querySelector("#records tbody");
  if (records.length === 0) {
    body.replaceChildren(row([["No records.", "empty"]]));
    return;
  }
  body.replaceChildren(...records.map((record) => {
    const tr = row([
      [new Date(record.ended).toLocaleString()], [record.station], [record.board],
      [record.pass ? "PASS" : "FAIL", record.pass ? "result-pass" : "result-fail"],
      [record.code === null ? "–" : record.code, "num"], [record.message], [record.firmwareVersion || ""],
      [(record.totalMs / 1000).toFixed(1) + " s", "num"],
    ]);
    tr.className = "record";
    tr.dataset.id = record.id;
    tr.tabIndex = 0;
    tr.addEventListener("click", () => showRecord(record));
    tr.addEventListener("keydown", (event) => {
      if (event.key === "Enter") showRecord(record);
    });
    return tr;
  }));
}

// ---- polling

let polls = 0;
let knownStations = [];

function filters() {
  return {
    station: document.getElementById("filter-station").value,
    slot: document.getElementById("filter-slot").value,
    pass: document.getElementById("filter-pass").value,
    firmware: document.getElementById("filter-firmware").value,
  };
}

// A slot key of the record is "STATION/SLOT"; station names may hold a slash
// themselves, so the longest known station name that starts the key wins.
function slotOfKey(key) {
  let best = "";
  for (const name of knownStations) {
    if (key.startsWith(name + "/") && name.length > best.length) best = name;
  }
  return best ? key.slice(best.length + 1) : key.slice(key.indexOf("/") + 1);
}

// Draws a part of the page only when its data changed, so that a row under
// the pointer or in focus stays the same element between polls.
const drawn = new Map();
function drawIfChanged(part, data, draw) {
  const text = JSON.stringify(data);
  if (drawn.get(part) === text) return;
  drawn.set(part, text);
  draw(data);
}

// A change of filter and a poll may both be asking; only the newest question's answer is drawn.
let recordsAsked = 0;
async function refreshRecords() {
  const ticket = ++recordsAsked;
  const records = await getJsonLines("api/v1/records" + query({ ...filters(), limit: RECORDS_SHOWN }));
  if (ticket === recordsAsked) drawIfChanged("records", records, drawRecords);
}

async function refreshFast(now) {
  const w = windows(now);
  const [live, today] = await Promise.all([
    getJson("api/v1/stations"),
    getJson("api/v1/yield" + query({ by: "station", from: w.today })),
  ]);
  // Silence and the last-heard time change without news; they are part of the data too.
  drawIfChanged("stations", [live, today], () => drawStations(live, today));
  await refreshRecords();
}

async function refreshSlow(now) {
  const w = windows(now);
  const [byHour, byDay, failures, firmware, stations, slots] = await Promise.all([
    getJson("api/v1/yield" + query({ by: "hour", from: w.hourFrom })),
    getJson("api/v1/yield" + query({ by: "day", from: w.dayFrom })),
    getJson("api/v1/failures" + query({ from: w.dayFrom })),
    getJson("api/v1/yield" + query({ by: "firmware", from: w.dayFrom })),
    getJson("api/v1/yield" + query({ by: "station", from: w.dayFrom })),
    getJson("api/v1/yield" + query({ by: "slot", from: w.dayFrom })),
  ]);
  drawIfChanged("hours", [w.hourStart, byHour], () =>
    drawYieldPlot(document.getElementById("yield-hour"), byHour, w.hourStart, HOUR_MS, 24, HOUR_LABEL));
  drawIfChanged("days", [w.dayStart, byDay], () =>
    drawYieldPlot(document.getElementById("yield-day"), byDay, w.dayStart, DAY_MS, 30, DAY_LABEL));
  drawIfChanged("failures", failures, drawFailures);
  drawIfChanged("firmware", firmware, drawFirmware);
  knownStations = stations.map((row) => row.key);
  fillSelect(document.getElementById("filter-station"), knownStations);
  fillSelect(document.getElementById("filter-slot"), slots.map((row) => slotOfKey(row.key)));
  fillSelect(document.getElementById("filter-firmware"), firmware.filter((row) => row.passed > 0 && row.key).map((row) => row.key));
}

async function poll() {
  const status = document.getElementById("status");
  const now = Date.now();
  try {
    // The live part first, so that the stations show before the month is counted.
    await refreshFast(now);
    if (polls % SLOW_EVERY === 0) await refreshSlow(now);
    polls++;
    status.textContent = "updated " + new Date().toLocaleTimeString();
    status.classList.remove("status-error");
    document.body.dataset.updated = String(polls);
  } catch (error) {
    status.textContent = "the collector does not answer (" + error.message + ")";
    status.classList.add("status-error");
  }
  setTimeout(poll, POLL_MS);
}

document.addEventListener("DOMContentLoaded", () => {
  document.getElementById("filters").addEventListener("change", () => {
    refreshRecords().catch(() => {});
  });
  document.getElementById("filters").addEventListener("submit", (event) => event.preventDefault());
  document.getElementById("record-close").addEventListener("click", () => {
    document.getElementById("record-detail").hidden = true;
  });
  poll();
});
