// The commands that cut the map as drawn: the dry run, the cut and the regions file with the cut
// that reads it, with their Copy and Save buttons.
"use strict";
const tazmelMapCommands = (function () {
  // The commands for the rectangles and mode of `state` on `map`, the map of `data`.
  function mapCommands(data, map, state) {
    const {$} = tazmelMapCommon;
    const {onMap} = map;

    // As the tool's own quoting on its system: for a POSIX shell single quotes, each ' as '\'';
    // for cmd.exe and PowerShell double quotes, as Windows names hold no '"', with backslashes at
    // the end doubled.
    const shellQuote = data.quoting === "windows" ? (text) => '"' + text.replace(/(\\+)$/, "$1$1") + '"'
                                                 : (text) => "'" + text.replace(/'/g, "'\\''") + "'";

    // A command's words, each kept whole on a line.
    function showWords(element, words) {
      element.textContent = "";
      words.forEach((w, i) => {
        if (i > 0) element.append(" ");
        const span = document.createElement("span");
        span.className = "word";
        span.textContent = w;
        element.append(span);
      });
      element.dataset.text = words.join(" ");
    }
    function commandWords(options, corners) {
      const words = ["tazmel"].concat(options);
      if (data.directory.startsWith("-")) words.push("--");
      // A map id is typed as it is, as a user types it, unless it needs quoting.
      words.push(shellQuote(data.directory),
                 /^[0-9A-Za-z_.]+$/.test(data.mapid) ? data.mapid : shellQuote(data.mapid));
      // Not spread into push: a regions file may give a million rectangles, far more arguments
      // than a call takes.
      return words.concat(corners.map(String));
    }

    // The rectangles that a run takes, as its corners' words, and the mode's option.
    function runWords() {
      const corners = [];
      for (const r of state.rectangles.filter(onMap)) corners.push(r.x1, r.y1, r.x2, r.y2);
      return {corners: corners.map(String), mode: state.keepOnly ? ["--keep-only"] : []};
    }
    // What a cut runs, the command shown or the page's own Cut: nothing without a rectangle.
    function cutWords() {
      const run = runWords();
      // -v: the cut says what it did.
      return run.corners.length ? {options: ["-v"].concat(run.mode), corners: run.corners} : null;
    }

    function showCommands() {
      const run = runWords(), cut = cutWords();
      const valid = state.rectangles.filter(onMap);
      showWords($("command-dry"), commandWords(["--dry-run"].concat(run.mode), run.corners));
      if (cut) {
        showWords($("command-cut"), commandWords(cut.options, cut.corners));
      } else {
        $("command-cut").textContent = "(a cut needs a rectangle: drag on the map to draw one)";
        $("command-cut").dataset.text = "";
      }
      $("regions").textContent = "# startx starty endx endy, in cells\n" +
          valid.map((r) => [r.x1, r.y1, r.x2, r.y2].join(" ")).join("\n") + (valid.length ? "\n" : "");
      $("regions").dataset.text = $("regions").textContent;
      showWords($("command-regions"),
                commandWords(["-v"].concat(run.mode, ["--regions", "regions.txt"]), []));
      document.dispatchEvent(new Event("tazmel-cut-changed"));
      const warning = $("folder-warning");
      warning.hidden = data.directoryExact && data.mapidExact;
      warning.className = "hint warning";
      warning.textContent = "The folder's name or the map id holds bytes that are not UTF-8: the page " +
                            "shows them as \ufffd; type them yourself.";
    }

    for (const button of document.querySelectorAll("button[data-copy]")) {
      button.addEventListener("click", () => {
        const source = $(button.dataset.copy);
        const text = source.dataset.text !== undefined ? source.dataset.text : source.textContent;
        const done = () => {
          const label = button.textContent, name = button.getAttribute("aria-label");
          button.textContent = "Copied";
          button.setAttribute("aria-label", name.replace(/^Copy/, "Copied"));
          setTimeout(() => {
            button.textContent = label;
            button.setAttribute("aria-label", name);
          }, 1200);
        };
        // By the selection, where the clipboard's interface is not offered: the words are joined
        // by plain spaces, so the selection copies the command as one line.
        const byHand = () => {
          const range = document.createRange();
          range.selectNodeContents(source);
          const selection = window.getSelection();
          selection.removeAllRanges();
          selection.addRange(range);
          if (document.execCommand("copy")) done();
        };
        if (navigator.clipboard && window.isSecureContext) {
          navigator.clipboard.writeText(text).then(done, byHand);
        } else {
          byHand();
        }
      });
    }
    $("save-regions").addEventListener("click", () => {
      const link = document.createElement("a");
      link.href = URL.createObjectURL(new Blob([$("regions").textContent], {type: "text/plain"}));
      link.download = "regions.txt";
      document.body.append(link);
      link.click();
      link.remove();
      setTimeout(() => URL.revokeObjectURL(link.href), 0);
    });

    return {shellQuote, cutWords, showCommands};
  }

  return mapCommands;
})();
