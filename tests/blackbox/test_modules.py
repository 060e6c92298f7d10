"""Native modules in the real server: the example module's function, class and define work from
JavaScript; each kind of broken module is refused with its own line and the server goes on; a
module whose objects and function values scripts still hold at shutdown is unregistered and its
destructors run before its library is closed, cleanly under the sanitizers."""

import os
import shutil
import unittest

from test_resources import ResourceServer, resources_xml

MODULE_FOLDER = os.path.join(os.environ.get("HALDEN_BUILD", os.path.join(os.path.dirname(__file__), "..", "..",
                                                                         "build", "asan")), "modules")


def modules_xml(*sources):
    return "<modules>" + "".join(f'<module src="{source}"/>' if source is not None else "<module/>"
                                 for source in sources) + "</modules>"


class ModuleServer(ResourceServer):
    def __init__(self, modules, script, **kwargs):
        super().__init__(extra_xml=modules_xml(*modules) + resources_xml("caller"), **kwargs)
        os.makedirs(self.path("modules"), exist_ok=True)
        for name in os.listdir(MODULE_FOLDER):
            shutil.copy2(os.path.join(MODULE_FOLDER, name), self.path("modules", name))
        self.add_resource("caller", '<meta><script src="main.js" type="server" language="javascript"/></meta>',
                          {"main.js": script})


class NativeModules(unittest.TestCase):
    def test_the_example_module_gives_scripts_its_function_class_and_define(self):
        script = """
            let counter = new module.example.Counter(10);
            counter.increment();
            counter.increment(5);
            console.log('example: ' + [module.example.add(2, 3), counter.value, reflection.tostring(counter),
                                       EXAMPLE_ANSWER].join(' '));
            try { module.example.add('two', 3); } catch (error) { console.log('refused: ' + error.message); }
        """
        with ModuleServer(["modules/example"], script) as server:
            server.wait_for_line(r"^The example module is registered$")
            server.wait_for_line(r"^Loaded module modules/example$")
            server.wait_for_line(r"^1/1 Modules loaded, 0 failed$")
            self.assertEqual(server.wait_for_line(r"^example: ").string, "example: 5 16 Counter(16) 42")
            self.assertRegex(server.wait_for_line(r"^refused: ").string, r"argument 1")
            self.assertNotIn("not supported", server.output())
        self.assertEqual(server.returncode, 0)

    def test_each_broken_module_is_refused_with_its_line_and_the_server_goes_on(self):
        # The failing module registered a function before it failed: its library stays loaded,
        # so calling that function is safe.
        script = "console.log('early: ' + module.failing.early());"
        modules = [None, "modules/missing", "modules/test_no_register", "modules/test_failing", "modules/test_twice"]
        with ModuleServer(modules, script) as server:
            expected = [
                r"^Error loading module: attribute src not defined!$",
                r"^Module missing failed to load!$",
                r"^Error loading module modules/missing!$",
                r"^'RegisterModule' undefined in module test_no_register!$",
                r"^Error loading module modules/test_no_register!$",
                r"^Module test_failing failed to register: the test module refuses to register$",
                r"^Error loading module modules/test_failing!$",
                r"^Module test_twice failed to register: Module already registered$",
                r"^Error loading module modules/test_twice!$",
                r"^0/5 Modules loaded, 5 failed$",
            ]
            index = 0
            for pattern in expected:
                server.wait_for_line(pattern, start=index)
                index = server.last_index + 1
            server.wait_until_listening()
            self.assertEqual(server.wait_for_line(r"^early: ").string, "early: still loaded")
        self.assertEqual(server.returncode, 0)

    def test_a_module_whose_values_scripts_still_hold_shuts_down_cleanly(self):
        script = """
            globalThis.kept = module.keeper.make();
            globalThis.back = module.keeper.callback();
            console.log('keeper says: ' + back());
            module.keeper.hold(function () { console.log('held function ran'); });
            console.log('callHeld: ' + module.keeper.callHeld());
        """
        with ModuleServer(["modules/test_keeper"], script) as server:
            self.assertEqual(server.wait_for_line(r"^keeper says: ").string, "keeper says: called back")
            server.wait_for_line(r"^held function ran$")
            self.assertEqual(server.wait_for_line(r"^callHeld: ").string, "callHeld: 0")
            server.stop()
            # Both run before the library closes; which comes first depends on when the
            # script engine lets go of the object.
            server.wait_for_line(r"^keeper: unregistered with its namespace handle$")
            server.wait_for_line(r"^keeper: the kept object's destructor ran$")
        self.assertEqual(server.returncode, 0)
        self.assertNotIn("ERROR: AddressSanitizer", server.output())


if __name__ == "__main__":
    unittest.main()
