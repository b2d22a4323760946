// Which maps the files that a user gave hold: plain functions over the list of files, so that a
// page can say what is wrong before it reads a byte.
//
// A name counts as a patch file's without regard to case, as Windows and macOS compare names:
// MAPDIF2.DIF is map 2's mapdif2.dif. Two files of one such name are never mixed: the page
// refuses them, rather than let the last one given win.
"use strict";
const tazmelIntake = (function () {
  const facts = tazmelFacts;  // made from the C++ by the build
  const kRoles = [
    {prefix: facts.mapListPrefix, what: "map block list"},
    {prefix: facts.mapDataPrefix, what: "map patch data"},
    {prefix: facts.staListPrefix, what: "sta block list"},
    {prefix: facts.staIndexPrefix, what: "sta index"},
    {prefix: facts.staDataPrefix, what: "sta data"},
  ];
  const escaped = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
  // The longer prefixes first, as in kRoles, so that mapdifl2.dif is not taken as mapdif with id
  // "l2"; the map id as the tool takes it: decimal digits naming a map from 0 to mapCount - 1.
  const kPatchName = new RegExp("^(" + kRoles.map((r) => escaped(r.prefix)).join("|") +
                                ")([0-9]+)" + escaped(facts.patchSuffix) + "$");

  // Only ASCII letters fold: every patch file's name is ASCII, and no other letter may turn into
  // one of theirs.
  const folded = (name) => name.replace(/[A-Z]+/g, (letters) => letters.toLowerCase());

  const fileName = (prefix, mapid) => prefix + mapid + facts.patchSuffix;

  // What a given file is: its name as the tool asks for it, its map and its role; null for a file
  // that is no map's.
  function patchFileOf(name) {
    const match = kPatchName.exec(folded(name));
    if (!match || Number(match[2]) >= facts.mapCount) return null;
    const role = kRoles.find((r) => r.prefix === match[1]);
    return {canonical: match[0], mapid: match[2], what: role.what};
  }

  const grouped = (n) => n.toLocaleString("en-US");
  const inWords = (names) => names.length < 2 ? names.join("")
      : names.slice(0, -1).join(", ") + " and " + names[names.length - 1];

  // The two files given under one name, told apart by where they came from where the browser
  // says, and by their sizes.
  function twoOfOneName(canonical, first, second) {
    const described = (given) => (given.place ? "'" + given.place + "'" : given.file.name) + ", " +
                                 grouped(given.file.size) + " bytes";
    return "Two of the files given are named " + canonical + " (" + described(first) + "; " +
           described(second) + "): the page cannot tell which belongs to the map, and reads " +
           "neither. Give each of a map's files once, from one folder.";
  }

  // What a map with only some of its files lacks, in one line.
  function lacking(mapid, byRole) {
    const have = kRoles.filter((r) => byRole.has(r.prefix)).map((r) => fileName(r.prefix, mapid));
    const lacks = kRoles.filter((r) => !byRole.has(r.prefix)).map((r) => fileName(r.prefix, mapid));
    if (have.length === 1) return "map " + mapid + ": only " + have[0] + " of its five files";
    return "map " + mapid + ": " + inWords(lacks) + (lacks.length === 1 ? " is" : " are") + " missing";
  }

  // Sorts `given`, a list of {file, place} (place: where the browser says the file came from, or
  // ""), into:
  //   problem: a text that refuses them all (two files of one name, or no complete map), or null;
  //   maps: the complete maps, by id in rising order, each {mapid, files: [{canonical, what,
  //         file, place}] in the order of the roles};
  //   unused: the files that no complete map takes, each {file, place, why}.
  function sortGiven(given) {
    const byCanonical = new Map();
    const groups = new Map();  // mapid -> Map(prefix -> entry)
    const unused = [];
    for (const one of given) {
      const patch = patchFileOf(one.file.name);
      if (!patch) {
        unused.push({file: one.file, place: one.place, why: "not a map's patch file"});
        continue;
      }
      const earlier = byCanonical.get(patch.canonical);
      if (earlier) {
        return {problem: twoOfOneName(patch.canonical, earlier, one), maps: [], unused: []};
      }
      const entry = Object.assign({file: one.file, place: one.place}, patch);
      byCanonical.set(patch.canonical, entry);
      if (!groups.has(patch.mapid)) groups.set(patch.mapid, new Map());
      groups.get(patch.mapid).set(kPatchName.exec(patch.canonical)[1], entry);
    }
    const maps = [], incomplete = [];
    for (const mapid of Array.from(groups.keys()).sort()) {
      const byRole = groups.get(mapid);
      if (byRole.size === kRoles.length) {
        maps.push({mapid: mapid, files: kRoles.map((r) => byRole.get(r.prefix))});
        continue;
      }
      const why = lacking(mapid, byRole);
      incomplete.push(why);
      for (const entry of byRole.values()) unused.push({file: entry.file, place: entry.place, why: why});
    }
    if (maps.length) return {problem: null, maps: maps, unused: unused};
    if (incomplete.length) {
      return {problem: "No map's five patch files are among the files given: " +
                       incomplete.join("; ") + ".", maps: [], unused: []};
    }
    const first = kRoles[0].prefix;
    return {problem: "No patch files of a map among the files given: their names are " +
                     fileName(first, 0) + " to " + fileName(first, facts.mapCount - 1) +
                     ", and so on for " + inWords(kRoles.slice(1).map((r) => r.prefix)) + ".",
            maps: [], unused: []};
  }

  return {sortGiven: sortGiven};
})();
if (typeof module !== "undefined") module.exports = tazmelIntake;
