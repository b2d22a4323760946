// Helpers that every part of the map page uses. The map page's scripts, this folder's, are
// joined at build time into the page's one script element, in the order CMakeLists.txt lists.
"use strict";
const tazmelMapCommon = {
  $: (id) => document.getElementById(id),
  clamp: (v, lo, hi) => Math.min(Math.max(v, lo), hi),
  grouped: (n) => n.toLocaleString("en-US"),  // 1,234,567
};
