// The rectangles: their numbers, the history of every change to them, their table with each
// one's counts and all together's, the mode's words there, and the row that adds one by its
// corners.
"use strict";
const tazmelMapRectangles = (function () {
  // The rectangles of `state` on `map`, the map of `data`: `redrawSoon` draws the map again at
  // the next frame, `showCommands` shows the commands for the rectangles as they are.
  function mapRectangles(data, map, state, {redrawSoon, showCommands}) {
    const {$, grouped} = tazmelMapCommon;
    const {widthCells, heightCells, totalMap, totalSta, heldBlocks, onMap, sameRectangle, countsOf,
           union, coverChange} = map;

    // The dry run numbers the rectangles it is given; a row with a corner off the map is left out
    // of the commands, so it has no number and the rows after it take the run's numbers.
    function renumber() {
      let next = 0;
      state.numbers = state.rectangles.map((r) => (onMap(r) ? ++next : null));
    }

    // The history: every change to the rectangles can be undone and redone.
    const undoStack = [], redoStack = [];
    let lastEdit = null;  // the field that the last change typed into, which goes on one step

    // Makes `next` the rectangles, recounting only those that changed.
    function replaceRectangles(next) {
      const before = state.rectangles;
      for (let i = 0; i < Math.max(before.length, next.length); ++i) {
        if (!sameRectangle(before[i], next[i])) coverChange(before[i], next[i]);
      }
      state.rectangles = next;
      renumber();
      const shape = before.length !== next.length || before.some((r, i) => r.own !== next[i].own);
      return shape;
    }

    // A change by the user. `edit` names a field being typed into: its keystrokes make one step.
    function change(next, edit) {
      if (edit === undefined || edit !== lastEdit) {
        undoStack.push(state.rectangles);
        redoStack.length = 0;
      }
      lastEdit = edit;
      const rebuilt = replaceRectangles(next);
      refresh(rebuilt || edit === undefined);
    }
    function undo(forward) {
      const from = forward ? redoStack : undoStack, to = forward ? undoStack : redoStack;
      if (from.length === 0) return;
      to.push(state.rectangles);
      lastEdit = null;
      replaceRectangles(from.pop());
      if (state.selected >= state.rectangles.length) state.selected = -1;
      refresh(true);
    }

    // ---- The table ----------------------------------------------------------------------------

    function cell(row, text, className) {
      const td = document.createElement("td");
      if (className) td.className = className;
      td.textContent = text;
      row.append(td);
      return td;
    }

    const kFields = ["x1", "y1", "x2", "y2"];
    const kFieldNames = ["start x", "start y", "end x", "end y"];
    const parseCorner = (text) => (/^\s*\d+\s*$/.test(text) ? Number(text) : NaN);
    const cornerValid = (v, k) => Number.isInteger(v) && v >= 0 && v < (k % 2 === 0 ? widthCells : heightCells);

    function buildTable() {
      const body = $("rectangle-rows");
      body.innerHTML = "";
      state.rectangles.forEach((r, i) => {
        const row = document.createElement("tr");
        row.dataset.index = String(i);
        const first = cell(row, "", "number");
        const number = document.createElement("span");
        number.className = "row-number";
        first.append(number);
        const badge = document.createElement("span");
        badge.className = "badge";
        badge.textContent = r.own ? " run" : " new";
        badge.title = r.own ? "one of the run's own rectangles" : "drawn or added here";
        first.append(badge);
        kFields.forEach((field, k) => {
          const td = document.createElement("td");
          const input = document.createElement("input");
          input.type = "text";
          input.inputMode = "numeric";
          input.className = "corner";
          input.value = Number.isNaN(r[field]) ? "" : String(r[field]);
          input.addEventListener("input", () => {
            const next = state.rectangles.slice();
            next[i] = Object.assign({}, state.rectangles[i], {[field]: parseCorner(input.value)});
            change(next, input);
          });
          input.addEventListener("blur", () => { if (lastEdit === input) lastEdit = null; });
          td.append(input);
          row.append(td);
        });
        for (const name of ["blocks", "held", "map", "sta"]) cell(row, "", "count-" + name);
        const td = document.createElement("td");
        const remove = document.createElement("button");
        remove.className = "delete";
        remove.textContent = "\u00d7";
        remove.addEventListener("click", () => {
          if (state.selected === i) state.selected = -1;
          else if (state.selected > i) --state.selected;
          change(state.rectangles.filter((_, k) => k !== i));
        });
        td.append(remove);
        row.append(td);
        const note = document.createElement("tr");
        note.className = "note-row";
        note.hidden = true;
        const noteCell = document.createElement("td");
        noteCell.colSpan = 10;
        noteCell.className = "note";
        note.append(noteCell);
        row.addEventListener("pointerenter", () => setHighlight(i));
        row.addEventListener("pointerleave", () => setHighlight(-1));
        body.append(row, note);
      });
    }

    function select(index) {
      state.selected = index;
      showSelected();
      redrawSoon();
    }
    function showSelected() {
      document.querySelectorAll("#rectangle-rows tr[data-index]").forEach((row) => {
        const on = Number(row.dataset.index) === state.selected;
        row.classList.toggle("selected", on);
        if (on) row.setAttribute("aria-current", "true");
        else row.removeAttribute("aria-current");
      });
    }

    function setHighlight(index) {
      state.highlighted = index;
      document.querySelectorAll("#rectangle-rows tr[data-index]").forEach((row) => {
        row.classList.toggle("highlight", Number(row.dataset.index) === index);
      });
      redrawSoon();
    }

    // The counts of every row and of all together, from the rectangles as they are now.
    function showCounts() {
      const rows = document.querySelectorAll("#rectangle-rows tr[data-index]");
      rows.forEach((row) => {
        const i = Number(row.dataset.index);
        const r = state.rectangles[i];
        const note = row.nextElementSibling;
        const valid = state.numbers[i] !== null;
        row.querySelector(".row-number").textContent = valid ? String(state.numbers[i]) : "\u2013";
        row.querySelector("button.delete").title =
            "Delete " + (valid ? "rectangle " + state.numbers[i] : "this row");
        row.querySelectorAll("input.corner").forEach((input, k) => {
          const v = r[kFields[k]];
          if (document.activeElement !== input && input.value !== (Number.isNaN(v) ? "" : String(v))) {
            input.value = Number.isNaN(v) ? "" : String(v);
          }
          input.classList.toggle("invalid", !cornerValid(v, k));
          input.setAttribute("aria-label", kFieldNames[k] + " of " +
                             (valid ? "rectangle " + state.numbers[i] : "a row left out"));
        });
        const counts = valid ? countsOf(r) : null;
        for (const name of ["blocks", "held", "map", "sta"]) {
          const text = counts ? grouped(counts[name]) : "\u2013";
          row.querySelector(".count-" + name).textContent = text;
          longestCount = Math.max(longestCount, text.length);
        }
        const nothing = valid && counts.map === 0 && counts.sta === 0;
        row.classList.toggle("nothing", nothing);
        row.classList.toggle("invalid", !valid);
        note.hidden = valid && !nothing;
        note.firstChild.textContent = !valid
            ? "a corner lies off the map (x 0 to " + (widthCells - 1) + ", y 0 to " + (heightCells - 1) +
              "): left out of the totals and the commands, and not numbered"
            : (state.keepOnly ? "keeps" : "removes") + " nothing: no block it touches holds patches " +
              "(cells are 8 to a block; block numbers are not cells)";
      });
      $("total-blocks").textContent = grouped(union.blocks);
      $("total-patches").textContent = grouped(union.held);
      $("total-map").textContent = grouped(union.map);
      $("total-sta").textContent = grouped(union.sta);
      longestCount = Math.max(longestCount, grouped(union.map).length, grouped(union.sta).length);
      // What --keep-only removes besides: the blocks outside, and entries off the map.
      const offMap = data.offMap.map + data.offMap.sta;
      $("removed-elsewhere").hidden = !state.keepOnly;
      $("elsewhere-held").textContent = grouped(heldBlocks - union.held);
      $("elsewhere-map").textContent = grouped(totalMap - union.map + data.offMap.map);
      $("elsewhere-sta").textContent = grouped(totalSta - union.sta + data.offMap.sta);
      $("elsewhere-off-map").textContent = offMap === 0 ? ""
          : ", " + grouped(offMap) + " of them with block numbers off the map";
      showSelected();
      $("undo").disabled = undoStack.length === 0;
      $("redo").disabled = redoStack.length === 0;
    }

    function showMode() {
      const checked = state.keepOnly ? "keep" : "remove";
      document.querySelector('input[name="mode"][value="' + checked + '"]').checked = true;
      const verb = state.keepOnly ? "kept" : "removed";
      $("heading-map").innerHTML = "map<br>" + verb;
      $("heading-sta").innerHTML = "sta<br>" + verb;
      $("mode-hint").textContent = state.keepOnly
          ? "only the blocks the rectangles touch are kept: every other block is removed"
          : "every block a rectangle touches is removed";
      $("cut-what").textContent = state.keepOnly ? "Cut: writes the copies with only these blocks' patches"
                                           : "Cut: writes the copies without these blocks' patches";
    }

    // After the rectangles changed: the table (rebuilt when rows came or went), the counts, the
    // commands and, at the next frame, the map.
    function refresh(rebuild) {
      if (rebuild) {
        if (state.highlighted >= state.rectangles.length) state.highlighted = -1;
        buildTable();
      }
      showCounts();
      showCommands();
      showAddState();
      // Measured again only when rows came or went or a count grew longer than any measured: a
      // measure lays out the page twice, too much for every keystroke on a large map.
      if (rebuild || longestCount > fittedCount) fitTable();
      redrawSoon();
    }

    // The table in one line a rectangle where that fits the panel, else in two.
    const table = document.querySelector(".table-box table");
    let longestCount = 0, fittedCount = 0;  // the longest count shown, and when last measured
    function fitTable() {
      const box = table.parentElement;
      if (box.clientWidth === 0) return;  // the panel hidden
      fittedCount = longestCount;
      table.classList.remove("stacked");
      table.classList.toggle("stacked", box.scrollWidth > box.clientWidth);
    }

    // A row added by typing its corners.
    const addInputs = kFields.map((f) => $("add-" + f));
    function addValues() {
      return addInputs.map((input) => parseCorner(input.value));
    }
    function showAddState() {
      const values = addValues();
      const typed = addInputs.map((input) => input.value.trim() !== "");
      const ok = values.every((v, k) => cornerValid(v, k));
      addInputs.forEach((input, k) => input.classList.toggle("invalid", typed[k] && !cornerValid(values[k], k)));
      $("add").disabled = !ok;
      $("add-note").textContent = ok ? "adds rectangle " + (state.numbers.filter((n) => n !== null).length + 1)
          : typed.some((t) => t) ? "x 0 to " + (widthCells - 1) + ", y 0 to " + (heightCells - 1)
          : "type its corners in cells";
    }
    function addTyped() {
      const values = addValues();
      if (!values.every((v, k) => cornerValid(v, k))) return;
      change(state.rectangles.concat([{x1: values[0], y1: values[1], x2: values[2], y2: values[3],
                                       own: false}]));
      for (const input of addInputs) input.value = "";
      showAddState();
      addInputs[0].focus();
    }
    for (const input of addInputs) {
      input.addEventListener("input", showAddState);
      input.addEventListener("keydown", (event) => {
        if (event.key === "Enter") {
          event.preventDefault();
          addTyped();
        }
      });
    }
    $("add").addEventListener("click", addTyped);
    $("undo").addEventListener("click", () => undo(false));
    $("redo").addEventListener("click", () => undo(true));

    return {renumber, change, undo, select, showSelected, setHighlight, showCounts, showMode,
            refresh, showAddState, fitTable};
  }

  return mapRectangles;
})();
