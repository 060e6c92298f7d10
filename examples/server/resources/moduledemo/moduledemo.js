// The example native module (examples/modules/example) adds the namespace module.example with
// the function add and the class Counter, and the define EXAMPLE_ANSWER.
if (typeof module.example === "undefined") {
    console.warn("The example module is not loaded; see <modules> in server.xml");
} else {
    const counter = new module.example.Counter(40);
    counter.increment(2);
    console.log(`module.example.add(2, 3) = ${module.example.add(2, 3)}; ${reflection.tostring(counter)} answers ${EXAMPLE_ANSWER}`);

    // Type "count" at the server console.
    addCommandHandler("count", () => {
        counter.increment();
        console.log(reflection.tostring(counter));
    });
}
