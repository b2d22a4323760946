// The map page: shows a map from the data a run filled in or, on the page that cuts in the
// browser, once the user's files are read; every part of it is made here and given the others'
// hooks it uses.
"use strict";
(function () {
  const kFormat = 2;

  // Shows the map of `data`, once: the data that a run filled in, or that the page read from a
  // user's files. Returns what the page offers a cut: its arguments.
  function showMap(data) {
    if (data.format !== kFormat) {
      document.body.innerHTML = '<p id="failure">This page holds data this page cannot read.</p>';
      throw new Error("map data of format " + data.format + ", expected " + kFormat);
    }
    const {$, grouped} = tazmelMapCommon;
    const map = tazmelMapData(data);
    const {C, R, widthCells, heightCells, totalMap, totalSta, heldBlocks} = map;
    // What more than one part reads or changes.
    const state = {
      // {x1, y1, x2, y2, own}: corners in cells as given; own: one of the run's. Never changed in
      // place: a change makes a new object, so that the history can keep the old ones.
      rectangles: data.rectangles.map((r) => ({x1: r[0], y1: r[1], x2: r[2], y2: r[3], own: true})),
      numbers: [],       // each rectangle's number in the commands, or null (see renumber)
      highlighted: -1,   // the rectangle under the pointer, or of the table row under it
      selected: -1,      // the rectangle clicked, which the keys delete and move
      // Keep only the rectangles' blocks, as --keep-only does, rather than remove them.
      keepOnly: data.keepOnly === true,
    };
    const commands = tazmelMapCommands(data, map, state);
    // The view hands every change to the rectangles' part, so it comes after it; that part asks
    // for a redraw only once the map is shown, when the view is there.
    const rectangles = tazmelMapRectangles(data, map, state, {
      redrawSoon: () => view.redrawSoon(),
      showCommands: commands.showCommands,
    });
    const view = tazmelMapView(data, map, state, rectangles);

    function setMode(keep) {
      state.keepOnly = keep;
      rectangles.showMode();
      rectangles.showCounts();
      commands.showCommands();
      view.redrawSoon();
    }
    for (const input of document.querySelectorAll('input[name="mode"]')) {
      input.addEventListener("change", () => setMode(input.value === "keep"));
    }
    $("fold").addEventListener("click", () => {
      const folded = $("layout").classList.toggle("folded");
      $("fold").textContent = folded ? "Show panel" : "Hide panel";
      $("fold").setAttribute("aria-expanded", String(!folded));
    });

    // ---- Start --------------------------------------------------------------------------------

    // The page that cuts in the browser names files given without a folder its own way.
    const source = data.source || commands.shellQuote(data.directory);
    document.title = "Map " + data.mapid + " of " + source + " \u2013 tazmel";
    $("title").textContent = "Map " + data.mapid + " of " + source;
    $("title").title = $("title").textContent;
    $("map-totals").textContent = grouped(C) + " \u00d7 " + grouped(R) + " blocks (" +
        grouped(widthCells) + " \u00d7 " + grouped(heightCells) + " cells) \u00b7 " + grouped(totalMap) +
        " map and " + grouped(totalSta) + " sta entries on the map, in " + grouped(heldBlocks) + " blocks";
    $("map-canvas").setAttribute("aria-label", "Map " + data.mapid + ", " + C + " by " + R + " blocks");
    map.coverAll(state.rectangles);
    rectangles.renumber();
    view.showLegend();
    rectangles.showMode();
    rectangles.refresh(true);
    rectangles.showAddState();
    new ResizeObserver(view.resize).observe($("canvas-box"));
    new ResizeObserver(rectangles.fitTable).observe($("panel"));
    view.resize();

    // For the console and the browser test: where the middle of the pixels that show a block lies
    // on the canvas, in CSS pixels from its top left corner, and the view.
    window.mapPage = view.hooks;
    // For the page that cuts in the browser, which keeps a set's rectangles for the next visit.
    return {
      cutWords: commands.cutWords,
      saved: () => ({rectangles: state.rectangles.map((r) => [r.x1, r.y1, r.x2, r.y2]),
                     keepOnly: state.keepOnly}),
      // Puts back what `saved` gave, as one change that can be undone.
      restore: (kept) => {
        rectangles.change(kept.rectangles.map((r) => ({x1: r[0], y1: r[1], x2: r[2], y2: r[3], own: false})));
        if (kept.keepOnly !== state.keepOnly) setMode(kept.keepOnly);
      },
    };
  }

  const filled = JSON.parse(document.getElementById("map-data").textContent);
  // Without data the page waits for files: the page that cuts in the browser gives them.
  if (filled !== null) showMap(filled);
  else window.tazmelMapPage = {show: showMap};
})();
