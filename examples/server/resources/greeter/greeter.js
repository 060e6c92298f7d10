// Uses exports of the "example" and "luaexample" resources, which it depends on.

"use strict";

const example = findResourceByName("example");
console.log(example.exports.greet("server owner"));
console.log(findResourceByName("luaexample").exports.welcome("server owner"));

// An export written in Squirrel is called the same way.
console.log(findResourceByName("squirrel-example").exports.describe("The example", 3));
