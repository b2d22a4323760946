// Helpers that every part of the map page uses. The map page's scripts, this folder's, are
// joined at build time into the page's one script element, in the order CMakeLists.txt lists.
"use strict";
const tazmelMapCommon = (function () {
  // One formatter for the page: making one for each number cost a tenth of a second when the
  // map first appeared.
  const grouping = new Intl.NumberFormat("en-US");
  return {
    $: (id) => document.getElementById(id),
    clamp: (v, lo, hi) => Math.min(Math.max(v, lo), hi),
    grouped: (n) => grouping.format(n),  // 1,234,567
  };
})();
