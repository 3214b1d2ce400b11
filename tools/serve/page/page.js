// The page of tarnex serve: every view and change through the server's
// JSON API, which runs the tarnex commands; nothing is fetched from elsewhere.
"use strict";

// Changes need the token the server printed with the page's address; it is
// kept for this tab only.
const token = new URLSearchParams(location.search).get("token") || sessionStorage.getItem("tarnex-token") || "";
sessionStorage.setItem("tarnex-token", token);

const $ = (selector) => document.querySelector(selector);
let current = null; // the id of the image open

function segment(text) {
  return encodeURIComponent(text);
}

function show(text, done) {
  const message = $("#message");
  message.textContent = text;
  message.className = done ? "done" : "";
  message.hidden = !text;
}

// The answer's JSON, or an Error holding the server's message.
async function call(method, path, body) {
  const options = { method, headers: {} };
  if (method !== "GET")
    options.headers["X-Tarnex-Token"] = token;
  if (body !== undefined)
    options.body = body;
  const response = await fetch(path, options);
  const text = await response.text();
  let answer = null;
  try { answer = JSON.parse(text); } catch (e) { /* not JSON */ }
  if (!response.ok)
    throw new Error(answer && answer.error ? answer.error : response.status + " " + response.statusText);
  return answer;
}

async function change(method, path, body, done) {
  show("", false);
  try {
    await call(method, path, body);
    show(done, true);
  } catch (e) {
    show(e.message, false);
  }
  await refresh();
}

function cell(row, text) {
  const td = document.createElement("td");
  td.textContent = text;
  row.appendChild(td);
  return td;
}

async function refresh() {
  let images;
  try {
    images = await call("GET", "/api/images");
  } catch (e) {
    show(e.message, false);
    return;
  }
  const body = $("#images tbody");
  body.replaceChildren();
  for (const image of images) {
    const row = document.createElement("tr");
    row.dataset.id = image.id;
    row.tabIndex = 0;
    row.className = image.id === current ? "open" : "";
    cell(row, image.id);
    cell(row, image.error ? "—" : image.name);
    cell(row, image.disk_id || "");
    cell(row, image.error ? "" : String(image.free));
    cell(row, image.error || image.check);
    row.addEventListener("click", () => open(image.id));
    row.addEventListener("keydown", (event) => { if (event.key === "Enter") open(image.id); });
    body.appendChild(row);
  }
  if (current !== null)
    await open(current);
}

async function open(id) {
  current = id;
  for (const row of document.querySelectorAll("#images tbody tr"))
    row.className = row.dataset.id === id ? "open" : "";
  let image, bam;
  try {
    [image, bam] = await Promise.all([call("GET", "/api/images/" + segment(id)),
                                      call("GET", "/api/images/" + segment(id) + "/bam")]);
  } catch (e) {
    show(e.message, false);
    return;
  }
  $("#disk").hidden = false;
  $("#disk-title").textContent = id + (image.state && image.state !== "read-write" ? " (" + image.state + ")" : "");
  showListing(image.listing || image.error || "");
  showFiles(image.files || []);
  showBam(bam, image.files || []);
}

// The "$" listing as the 1541 prints it, its header line in reverse.
function showListing(text) {
  const listing = $("#listing");
  listing.replaceChildren();
  text.split("\n").forEach((line, i) => {
    if (i > 0)
      listing.appendChild(document.createTextNode("\n"));
    const span = document.createElement("span");
    span.textContent = line;
    if (i === 0)
      span.className = "reverse";
    listing.appendChild(span);
  });
}

function showFiles(files) {
  const body = $("#files tbody");
  body.replaceChildren();
  for (const file of files) {
    const row = document.createElement("tr");
    row.dataset.name = file.name;
    cell(row, file.name).className = "name";
    cell(row, String(file.blocks));
    cell(row, file.type + (file.locked ? " <" : ""));
    const actions = cell(row, "");
    const download = document.createElement("a");
    download.href = "/api/images/" + segment(current) + "/files/" + segment(file.name);
    download.download = file.name;
    download.textContent = "download";
    download.className = "download";
    actions.append(download, " ");
    const rename = document.createElement("button");
    rename.textContent = "rename";
    rename.addEventListener("click", () => {
      const name = prompt("New name for " + file.name, file.name);
      if (name !== null && name !== file.name)
        change("POST", fileApi(file.name) + "?rename=" + segment(name), undefined, "Renamed " + file.name + ".");
    });
    const remove = document.createElement("button");
    remove.textContent = "delete";
    remove.addEventListener("click", () => {
      if (confirm("Delete " + file.name + "?"))
        change("DELETE", fileApi(file.name), undefined, "Deleted " + file.name + ".");
    });
    const lock = document.createElement("button");
    lock.textContent = file.locked ? "unlock" : "lock";
    lock.className = "lock";
    lock.addEventListener("click", () =>
      change("POST", fileApi(file.name) + "?lock=" + !file.locked, undefined,
             (file.locked ? "Unlocked " : "Locked ") + file.name + "."));
    actions.append(rename, " ", remove, " ", lock);
    body.appendChild(row);
  }
}

function fileApi(name) {
  return "/api/images/" + segment(current) + "/files/" + segment(name);
}

// A colour of its own for each file: hues spread by the golden angle.
function colour(index) {
  return "hsl(" + Math.round((index * 137.5) % 360) + ", 65%, 50%)";
}

function describe(sector, track, number) {
  let text = "Track " + track + " sector " + number + ": ";
  if (sector.system)
    text += track === 18 && number === 0 ? "the BAM" : "the directory";
  else if (sector.owner !== null)
    text += '"' + sector.owner + '", block ' + (sector.index + 1) + " of its chain" + (sector.side ? " (side sectors)" : "");
  else
    text += sector.used ? "marked used, but in no file" : "free";
  if (sector.error !== undefined)
    text += "; error " + sector.error + " in the error table";
  return text;
}

function showBam(bam, files) {
  const grid = $("#bam");
  grid.replaceChildren();
  const slots = new Map();
  bam.tracks.forEach((sectors, t) => {
    const label = document.createElement("span");
    label.className = "track";
    label.textContent = t + 1;
    label.style.gridRow = t + 1;
    grid.appendChild(label);
    sectors.forEach((sector, s) => {
      const c = document.createElement("span");
      c.className = "cell " + (sector.system ? "system" : sector.owner !== null ? "owned"
                               : sector.used ? "lost" : "free") + (sector.error !== undefined ? " error" : "");
      c.style.gridRow = t + 1;
      c.style.gridColumn = s + 2;
      if (sector.owner !== null && !sector.system) {
        if (!slots.has(sector.slot))
          slots.set(sector.slot, slots.size);
        c.style.background = colour(slots.get(sector.slot));
        c.dataset.owner = sector.owner;
        c.dataset.index = sector.index;
      }
      c.dataset.track = t + 1;
      c.dataset.sector = s;
      c.title = describe(sector, t + 1, s);
      c.addEventListener("mouseenter", () => { $("#sector-info").textContent = c.title; });
      c.addEventListener("click", () => {
        for (const other of grid.querySelectorAll(".picked"))
          other.classList.remove("picked");
        // The whole chain of the file the sector belongs to.
        if (c.dataset.owner !== undefined)
          for (const same of grid.querySelectorAll(".cell"))
            if (same.dataset.owner === c.dataset.owner)
              same.classList.add("picked");
        $("#sector-info").textContent = c.title;
      });
      grid.appendChild(c);
    });
  });
}

async function upload(file, name, type) {
  if (!file || current === null)
    return;
  const body = await file.arrayBuffer();
  await change("PUT", fileApi(name) + "?type=" + type, body, "Put " + name + " on the disk.");
}

function start() {
  $("#upload-file").addEventListener("change", () => {
    const file = $("#upload-file").files[0];
    if (file)
      $("#upload-name").value = file.name;
  });
  $("#upload").addEventListener("submit", (event) => {
    event.preventDefault();
    upload($("#upload-file").files[0], $("#upload-name").value, $("#upload-type").value);
  });
  const drop = $("#drop");
  drop.addEventListener("dragover", (event) => { event.preventDefault(); drop.classList.add("over"); });
  drop.addEventListener("dragleave", () => drop.classList.remove("over"));
  drop.addEventListener("drop", async (event) => {
    event.preventDefault();
    drop.classList.remove("over");
    for (const file of event.dataTransfer.files)
      await upload(file, file.name, $("#upload-type").value);
  });
  $("#relabel").addEventListener("click", () => {
    const label = prompt("New disk name (NAME or NAME,ID)");
    if (label)
      change("POST", "/api/images/" + segment(current) + "?relabel=" + segment(label), undefined, "Renamed the disk.");
  });
  $("#new-image").addEventListener("submit", (event) => {
    event.preventDefault();
    const id = $("#new-id").value;
    change("PUT", "/api/images/" + segment(id) + "?label=" + segment($("#new-label").value), undefined,
           "Made " + id + ".").then(() => { if (!$("#message").className) return; open(id); });
  });
  refresh();
}

start();
