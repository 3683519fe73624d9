// SPDX-License-Identifier: GPL-3.0-or-later
// What the PipeWire host makes of a graph: the devices ostrel-live lists, the
// nodes that a device or WirePlumber's default names, and the links from a
// node's ports to another's, channel by channel.
#include <QTest>

#include <string>
#include <vector>

#include "audio/process/pipewire_graph.h"

using ostrel::PipeWireDevice;
using ostrel::PipeWireGraph;
using ostrel::PipeWireLink;
using ostrel::PipeWireNode;
using ostrel::PipeWirePort;

namespace {

// Node ids 10, 20, ...; a node's ports are its id plus 1, 2, ... in the order given.
struct NodeShape {
  std::uint32_t id;
  // This class decides whether PipeWireGraph lists the node as a device. The filter nodes are only
  // ever linked by id, so theirs plays no part.
  const char* media_class;
  std::vector<const char*> inputs;
  std::vector<const char*> outputs;
  std::vector<const char*> monitors;
};

// Puts the node in before its ports. The name and description both come from the id, so node 10 is
// "node10" and "Node 10", the strings the device and default tests look up.
void add(PipeWireGraph& graph, const NodeShape& node) {
  graph.add_node(PipeWireNode{node.id, "node" + std::to_string(node.id),
                              "Node " + std::to_string(node.id), node.media_class});
  // Port ids run on through inputs, outputs and monitors. Sink 10 with two inputs and two monitors
  // gets 11 and 12, then 13 and 14. The expected link strings depend on this order, and ids spaced
  // by ten leave room for nine ports.
  std::uint32_t next = node.id + 1;
  // Does not restart for each group either: the two outputs of filter 50 carry index 2 and 3. The
  // lambda captures both counters by reference so that they carry over between its three calls.
  std::uint32_t index = 0;
  const auto ports = [&](const std::vector<const char*>& channels, bool output, bool monitor) {
    for (const char* channel : channels) {
      graph.add_port(PipeWirePort{next++, node.id, index++, output, monitor, channel});
    }
  };
  ports(node.inputs, false, false);
  ports(node.outputs, true, false);
  // A monitor port is an output port with the monitor flag set, so links() can start from it.
  ports(node.monitors, true, true);
}

// Keeps the order in which links() returned the pairs, so the comparisons check that order too. An
// empty vector gives an empty string.
QString text_of(const std::vector<PipeWireLink>& links) {
  QStringList pairs;
  for (const PipeWireLink& link : links) {
    pairs << QStringLiteral("%1>%2").arg(link.output_port).arg(link.input_port);
  }
  return pairs.join(' ');
}

}  // namespace

// Lets QTest store a NodeShape in a data column and QFETCH read it back. The macro needs the
// complete type and must stand outside any namespace.
Q_DECLARE_METATYPE(NodeShape)

class TestPipeWireGraph : public QObject {
  Q_OBJECT

 private slots:
  void links_data();
  void links();
  void devices();
  void defaults_and_names();
};

void TestPipeWireGraph::links_data() {
  QTest::addColumn<NodeShape>("from");
  QTest::addColumn<bool>("monitor");
  QTest::addColumn<NodeShape>("to");
  QTest::addColumn<QString>("expected");  // output port > input port

  // Inputs are 51 (FL) and 52 (FR), outputs 53 (FL) and 54 (FR). It is the target in the capture
  // rows and the origin in the playback rows.
  const NodeShape filter{50, "", {"FL", "FR"}, {"FL", "FR"}, {}};
  // The source lists FR first, so FL is port 12 and goes to 51. Pairing by position would give
  // 11>51 instead.
  QTest::newRow("stereo source into the filter, by channel")
      << NodeShape{10, "Audio/Source", {}, {"FR", "FL"}, {}} << false << filter << "12>51 11>52";
  QTest::newRow("a sink's monitor, not its other outputs")
      << NodeShape{10, "Audio/Sink", {"FL", "FR"}, {}, {"FL", "FR"}} << true << filter
      << "13>51 14>52";
  QTest::newRow("a mono microphone feeds both inputs")
      << NodeShape{10, "Audio/Source", {}, {"MONO"}, {}} << false << filter << "11>51 11>52";
  // The sink's FC, LFE, RL and RR ports, 13 to 16, stay unlinked.
  QTest::newRow("into a 5.1 sink: front left and right only")
      << filter << false << NodeShape{10, "Audio/Sink", {"FL", "FR", "FC", "LFE", "RL", "RR"}, {}, {}}
      << "53>11 54>12";
  // Only FL at 53 is linked; FR at 54 is not mixed into the mono port.
  QTest::newRow("into a mono sink: the first output")
      << filter << false << NodeShape{10, "Audio/Sink", {"MONO"}, {}, {}} << "53>11";
  // No AUX name matches FL or FR, so first goes to first and second to second. The third output,
  // 13, has no input left.
  QTest::newRow("ports without channels, by position")
      << NodeShape{10, "Audio/Source", {}, {"AUX0", "AUX1", "AUX2"}, {}} << false << filter
      << "11>51 12>52";
  QTest::newRow("no ports yet") << NodeShape{10, "Audio/Source", {}, {}, {}} << false << filter << "";
  // Ports 11 and 12 exist here, unlike in the row above, but neither carries the monitor flag.
  QTest::newRow("a source without monitor ports, asked for its monitor")
      << NodeShape{10, "Audio/Source", {}, {"FL", "FR"}, {}} << true << filter << "";
}

void TestPipeWireGraph::links() {
  QFETCH(NodeShape, from);
  QFETCH(bool, monitor);
  QFETCH(NodeShape, to);
  QFETCH(QString, expected);
  PipeWireGraph graph;
  add(graph, from);
  add(graph, to);
  QCOMPARE(text_of(graph.links(from.id, monitor, to.id)), expected);
}

void TestPipeWireGraph::devices() {
  PipeWireGraph graph;
  add(graph, {10, "Audio/Sink", {"FL", "FR"}, {}, {"FL", "FR"}});
  add(graph, {20, "Audio/Source", {}, {"MONO"}, {}});
  add(graph, {30, "Stream/Output/Audio", {}, {"FL", "FR"}, {}});
  // Has input ports as well, yet is expected as "in" alone: input ports by themselves do not make
  // a source an output device.
  add(graph, {40, "Audio/Source/Virtual", {"FL", "FR"}, {"FL", "FR"}, {}});
  add(graph, {60, "Audio/Duplex", {"FL"}, {"FL"}, {}});

  QStringList listed;
  for (const ostrel::PipeWireListing& entry : graph.devices(44100.0)) {
    const ostrel::DeviceDescription& d = entry.description;
    QCOMPARE(d.default_sample_rate, 44100.0);
    // Compared before the append, so the size is this entry's own position: the first entry must
    // have index 0.
    QCOMPARE(d.index, static_cast<int>(listed.size()));
    listed << QStringLiteral("%1%2 %3 [%4]")
                  .arg(d.max_input_channels > 0 ? "in" : "")
                  .arg(d.max_output_channels > 0 ? "out" : "")
                  .arg(QString::fromStdString(d.name), QString::fromStdString(d.node_name));
  }
  // Streams are not devices; a duplex node is both, listed once; a sink's
  // monitor is an input.
  QCOMPARE(listed, (QStringList{"inout default []", "in Node 20 [node20]", "in Node 40 [node40]",
                                "inout Node 60 [node60]", "out Node 10 [node10]",
                                "in Monitor of Node 10 [node10.monitor]"}));
  const auto entries = graph.devices(44100.0);
  QVERIFY(entries[0].device.node_name.empty());
  // The ".monitor" suffix belongs to the description only; the device keeps the sink's real node
  // name and sets a flag. Position 5 is certain here, because a failed list comparison above would
  // have left the function.
  QCOMPARE(entries[5].device.node_name, std::string("node10"));
  QVERIFY(entries[5].device.monitor);
}

void TestPipeWireGraph::defaults_and_names() {
  PipeWireGraph graph;
  add(graph, {10, "Audio/Sink", {"FL", "FR"}, {}, {"FL", "FR"}});
  add(graph, {20, "Audio/Source", {}, {"FL", "FR"}, {}});
  // Starts as true so that the !monitor check below fails if input_node() never writes it.
  bool monitor = true;

  // No default yet (WirePlumber not there): nothing to link.
  QVERIFY(graph.input_node(PipeWireDevice{}, &monitor) == nullptr);
  QVERIFY(graph.output_node(PipeWireDevice{}) == nullptr);

  graph.set_default_source("node20");
  graph.set_default_sink("node10");
  QCOMPARE(graph.input_node(PipeWireDevice{}, &monitor)->id, 20U);
  QVERIFY(!monitor);
  QCOMPARE(graph.output_node(PipeWireDevice{})->id, 10U);

  // A sink as the default source (pactl set-default-source SINK.monitor): its monitor.
  graph.set_default_source("node10");
  QCOMPARE(graph.input_node(PipeWireDevice{}, &monitor)->id, 10U);
  QVERIFY(monitor);

  // Named devices: a sink's monitor is an input, a source is no output.
  QCOMPARE(graph.input_node(PipeWireDevice{"node10", true}, &monitor)->id, 10U);
  QVERIFY(monitor);
  // The same sink without the monitor flag is no input.
  QVERIFY(graph.input_node(PipeWireDevice{"node10", false}, &monitor) == nullptr);
  QVERIFY(graph.output_node(PipeWireDevice{"node20", false}) == nullptr);

  // A node that goes takes its ports with it.
  add(graph, {50, "", {"FL", "FR"}, {"FL", "FR"}, {}});
  QCOMPARE(text_of(graph.links(20, false, 50)), QStringLiteral("21>51 22>52"));
  graph.remove(20);
  QVERIFY(graph.input_node(PipeWireDevice{"node20", false}, &monitor) == nullptr);
  // An id no longer in the graph yields no links rather than an error.
  QCOMPARE(text_of(graph.links(20, false, 50)), QString());
  // remove() takes port ids too: 51 is the filter's FL input. Node 20 then returns with the same
  // port ids, and its FL output 21 finds no partner and is not moved to another input, which
  // leaves 22>52.
  graph.remove(51);
  add(graph, {20, "Audio/Source", {}, {"FL", "FR"}, {}});
  QCOMPARE(text_of(graph.links(20, false, 50)), QStringLiteral("22>52"));
}

QTEST_APPLESS_MAIN(TestPipeWireGraph)
#include "test_pipewire_graph.moc"
