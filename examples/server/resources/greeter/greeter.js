// Uses an export of the "example" resource, which it depends on.

"use strict";

const example = findResourceByName("example");
console.log(example.exports.greet("server owner"));

// An export written in Squirrel is called the same way.
console.log(findResourceByName("squirrel-example").exports.describe("The example", 3));
