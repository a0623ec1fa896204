// A small LV2 host over lilv for tests and benchmarks: loads the build's bundle, maps URIs,
// offers options with a maximum block, connects buffers, sets control ports by symbol, writes MIDI
// and time:Position atoms (each into the atom port that supports it, as hosts do), saves and
// restores state through lilv, and lists and loads a plug-in's presets as hosts do.
#pragma once

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/presets/presets.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace lilvhost {

inline std::string PluginURI(const std::string& moduleID) {
  return "urn:com.quorvel.mirelock." + moduleID;
}

struct Preset {
  std::string uri;
  std::string label;
};

// URIs to numbers and back, for every instance of a world.
class UridMap {
 public:
  // The constructor points the handles of both LV2 feature structs at this object and installs
  // captureless lambdas, which convert to plain C function pointers. The mutex member makes the
  // class neither copyable nor movable, so those handles keep pointing at a live object.
  UridMap() {
    map_.handle = this;
    map_.map = [](LV2_URID_Map_Handle h, const char* uri) {
      return static_cast<UridMap*>(h)->Map(uri);
    };
    unmap_.handle = this;
    unmap_.unmap = [](LV2_URID_Unmap_Handle h, LV2_URID urid) {
      return static_cast<UridMap*>(h)->Unmap(urid);
    };
  }
  // emplace inserts `uri` with the next id, the current count plus one, only if the URI is new;
  // otherwise it keeps the existing id and drops the candidate. For example, mapping "a" gives 1,
  // "b" gives 2, and "a" again gives 1. Ids start at 1 because LV2 reserves URID 0.
  LV2_URID Map(const char* uri) {
    const std::lock_guard lock(mutex_);
    const auto [it, added] = ids_.emplace(uri, static_cast<LV2_URID>(uris_.size() + 1));
    if (added) uris_.push_back(std::make_unique<std::string>(uri));
    return it->second;
  }
  // Id n sits at index n - 1, so 0 or any id past the count answers nullptr. The returned pointer
  // stays valid while the map lives because each string has its own heap allocation.
  const char* Unmap(LV2_URID urid) {
    const std::lock_guard lock(mutex_);
    return urid >= 1 && urid <= uris_.size() ? uris_[urid - 1]->c_str() : nullptr;
  }
  LV2_URID_Map* MapFeature() { return &map_; }
  LV2_URID_Unmap* UnmapFeature() { return &unmap_; }

 private:
  // Serialises Map and Unmap on any thread, guarding ids_ and uris_ together so they always agree.
  std::mutex mutex_;
  std::map<std::string, LV2_URID> ids_;
  // Index i holds the URI of id i + 1. The strings are held through unique_ptr so growing the
  // vector never moves the text that Unmap hands out.
  std::vector<std::unique_ptr<std::string>> uris_;
  LV2_URID_Map map_{};
  LV2_URID_Unmap unmap_{};
};

// The world with the one bundle loaded.
class World {
 public:
  // The bundle URI gets a trailing '/', which lilv needs for bundle URIs. Only this bundle is
  // loaded into the world, so Plugin and Presets see nothing else.
  explicit World(const std::string& bundleDir) : world_(lilv_world_new()) {
    std::string uri = "file://" + bundleDir;
    if (uri.back() != '/') uri += '/';
    LilvNode* bundle = lilv_new_uri(world_, uri.c_str());
    lilv_world_load_bundle(world_, bundle);
    lilv_node_free(bundle);
  }
  // Plug-in pointers and instances obtained from this world belong to it, so every Instance built
  // on it must be destroyed first.
  ~World() { lilv_world_free(world_); }
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  LilvWorld* Get() const { return world_; }
  UridMap& Urids() { return urids_; }
  // Builds a temporary URI node, looks it up among the world's plug-ins and frees the node before
  // checking the result. An unknown URI throws instead of returning null.
  const LilvPlugin* Plugin(const std::string& uri) const {
    LilvNode* node = lilv_new_uri(world_, uri.c_str());
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), node);
    lilv_node_free(node);
    if (plugin == nullptr) throw std::runtime_error("no plug-in " + uri);
    return plugin;
  }
  // The presets that apply to the plug-in, each with its label, as a host lists them.
  std::vector<Preset> Presets(const std::string& pluginURI) const {
    // Presets are found as resources related to the plug-in that are of class pset:Preset. Each
    // one's own resource is loaded before reading its rdfs:label, because the label may live only
    // there. A preset without a label gets "".
    LilvNode* presetClass = lilv_new_uri(world_, LV2_PRESETS__Preset);
    LilvNode* label = lilv_new_uri(world_, LILV_NS_RDFS "label");
    LilvNodes* related = lilv_plugin_get_related(Plugin(pluginURI), presetClass);
    std::vector<Preset> presets;
    LILV_FOREACH(nodes, i, related) {
      const LilvNode* preset = lilv_nodes_get(related, i);
      lilv_world_load_resource(world_, preset);
      LilvNode* text = lilv_world_get(world_, preset, label, nullptr);
      presets.push_back(
          {lilv_node_as_uri(preset), text != nullptr ? lilv_node_as_string(text) : ""});
      lilv_node_free(text);
    }
    lilv_nodes_free(related);
    lilv_node_free(label);
    lilv_node_free(presetClass);
    return presets;
  }

 private:
  LilvWorld* world_;
  UridMap urids_;
};

// An atom input sequence and the forge that writes it; `offset` bytes into its storage, as a host
// may place it at any address.
struct Sequence {
  // Storage in uint64_t keeps the buffer's base 8-byte aligned, so any misalignment comes only
  // from `offset`.
  std::vector<uint64_t> data;
  size_t offset = 0;
  LV2_Atom_Forge forge{};
  LV2_Atom_Forge_Frame frame{};
  // Both the port connection and the forge buffer read this address, so they agree only if both
  // are set after the same `offset`.
  uint8_t* Start() { return reinterpret_cast<uint8_t*>(data.data()) + offset; }
};

struct Port {
  uint32_t index = 0;
  std::string symbol;
  bool audio = false;
  bool control = false;
  bool atom = false;
  bool input = false;
  bool optional = false;
  std::string name;
  float value = 0;  // control ports, with their range and default
  float min = 0;
  float max = 0;
  float def = 0;
  std::vector<float> buffer;
  Sequence* sequence = nullptr;  // atom inputs: what the host writes for the port
};

class Instance {
 public:
  // maxBlock 0: the host offers no options.
  Instance(World& world, const std::string& uri, double rate, int32_t maxBlock)
      : world_(world), plugin_(world.Plugin(uri)), maxBlock_(maxBlock) {
    UridMap& urids = world.Urids();
    const LV2_URID intType = urids.Map(LV2_ATOM__Int);
    // Both options, maximum and nominal block length, point at the member maxBlock_, which holds
    // the value the plug-in reads, and the zeroed entry ends the list. Instance is neither copied
    // nor moved, so that address stays put.
    options_ = {{LV2_OPTIONS_INSTANCE, 0, urids.Map(LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t),
                 intType, &maxBlock_},
                {LV2_OPTIONS_INSTANCE, 0, urids.Map(LV2_BUF_SIZE__nominalBlockLength),
                 sizeof(int32_t), intType, &maxBlock_},
                {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}};
    mapFeature_ = {LV2_URID__map, urids.MapFeature()};
    unmapFeature_ = {LV2_URID__unmap, urids.UnmapFeature()};
    // options_ is never resized after this, so this pointer into it stays valid for the instance's
    // life.
    optionsFeature_ = {LV2_OPTIONS__options, options_.data()};
    features_ = {&mapFeature_, &unmapFeature_};
    // The options feature is offered only for a positive maxBlock. The trailing nullptr ends the
    // list as LV2 requires, and the same array is reused later for the state calls.
    if (maxBlock > 0) features_.push_back(&optionsFeature_);
    features_.push_back(nullptr);
    instance_ = lilv_plugin_instantiate(plugin_, rate, features_.data());
    if (instance_ == nullptr) throw std::runtime_error("cannot instantiate " + uri);

    LilvWorld* w = world.Get();
    LilvNode* audioClass = lilv_new_uri(w, LV2_CORE__AudioPort);
    LilvNode* controlClass = lilv_new_uri(w, LV2_CORE__ControlPort);
    LilvNode* atomClass = lilv_new_uri(w, LV2_ATOM__AtomPort);
    LilvNode* inputClass = lilv_new_uri(w, LV2_CORE__InputPort);
    LilvNode* optionalProperty = lilv_new_uri(w, LV2_CORE__connectionOptional);
    LilvNode* midiEvent = lilv_new_uri(w, LV2_MIDI__MidiEvent);
    LilvNode* position = lilv_new_uri(w, LV2_TIME__Position);
    const uint32_t count = lilv_plugin_get_num_ports(plugin_);
    ports_.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
      const LilvPort* port = lilv_plugin_get_port_by_index(plugin_, i);
      Port& p = ports_[i];
      p.index = i;
      p.symbol = lilv_node_as_string(lilv_port_get_symbol(plugin_, port));
      LilvNode* name = lilv_port_get_name(plugin_, port);
      p.name = name != nullptr ? lilv_node_as_string(name) : "";
      lilv_node_free(name);
      p.audio = lilv_port_is_a(plugin_, port, audioClass);
      p.control = lilv_port_is_a(plugin_, port, controlClass);
      p.atom = lilv_port_is_a(plugin_, port, atomClass);
      p.input = lilv_port_is_a(plugin_, port, inputClass);
      p.optional = lilv_port_has_property(plugin_, port, optionalProperty);
      // An atom input that takes midi:MidiEvent writes into midi_. A Position-only input gets
      // transport_, while a port taking both keeps midi_, so positions and MIDI share one
      // sequence. If several ports take Position, the last one decides where positions_ points.
      // For example, port 3 taking MIDI and port 4 taking Position gives positions_ ==
      // &transport_.
      if (p.atom && p.input) {
        if (lilv_port_supports_event(plugin_, port, midiEvent)) p.sequence = &midi_;
        if (lilv_port_supports_event(plugin_, port, position)) {
          p.sequence = p.sequence == nullptr ? &transport_ : p.sequence;
          positions_ = p.sequence;
        }
      }
      // A missing default, minimum or maximum reads as 0. The value starts at the default and is
      // connected here at once; ports_ is never resized after the loop, so &p.value stays valid.
      if (p.control) {
        LilvNode* def = nullptr;
        LilvNode* min = nullptr;
        LilvNode* max = nullptr;
        lilv_port_get_range(plugin_, port, &def, &min, &max);
        p.def = def != nullptr ? lilv_node_as_float(def) : 0.0f;
        p.min = min != nullptr ? lilv_node_as_float(min) : 0.0f;
        p.max = max != nullptr ? lilv_node_as_float(max) : 0.0f;
        p.value = p.def;
        lilv_node_free(def);
        lilv_node_free(min);
        lilv_node_free(max);
        lilv_instance_connect_port(instance_, i, &p.value);
      }
    }
    lilv_node_free(audioClass);
    lilv_node_free(controlClass);
    lilv_node_free(atomClass);
    lilv_node_free(inputClass);
    lilv_node_free(optionalProperty);
    lilv_node_free(midiEvent);
    lilv_node_free(position);
    // Each sequence gets 65536 bytes, as 8192 uint64_t. Its forge learns the atom type URIs from
    // the shared map.
    for (Sequence* sequence : {&midi_, &transport_}) {
      sequence->data.resize(kSequenceBytes / sizeof(uint64_t));
      lv2_atom_forge_init(&sequence->forge, urids.MapFeature());
    }
    midiEvent_ = urids.Map(LV2_MIDI__MidiEvent);
    // The instance is active from construction until the destructor deactivates it, so ports must
    // be connected before the first Run.
    lilv_instance_activate(instance_);
  }
  ~Instance() {
    lilv_instance_deactivate(instance_);
    lilv_instance_free(instance_);
  }
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  LilvInstance* Get() const { return instance_; }
  std::vector<Port>& Ports() { return ports_; }
  // A linear search that returns the first port with the symbol and throws when none has it.
  Port& PortBySymbol(const std::string& symbol) {
    for (Port& p : ports_) {
      if (p.symbol == symbol) return p;
    }
    throw std::runtime_error("no port " + symbol);
  }
  void Set(const std::string& symbol, float value) { PortBySymbol(symbol).value = value; }

  // Buffers of `frames` for every audio port, optional ones too unless `skipOptional`, and the
  // event sequence unless `skipEvents`.
  void ConnectAudio(uint32_t frames, bool skipOptional = false, bool skipEvents = false) {
    for (Port& p : ports_) {
      if (p.audio) {
        p.buffer.assign(frames, 0.0f);
        lilv_instance_connect_port(instance_, p.index,
                                   skipOptional && p.optional ? nullptr : p.buffer.data());
      }
      if (p.sequence != nullptr) {
        lilv_instance_connect_port(instance_, p.index, skipEvents ? nullptr : p.sequence->Start());
      }
    }
    ClearEvents();
  }
  // The event sequences start `offset` bytes past an 8-byte boundary from the next ConnectAudio.
  void PlaceEventsAt(size_t offset) {
    for (Sequence* sequence : {&midi_, &transport_}) sequence->offset = offset;
  }
  // The pointers point into ports_, which keeps its size after construction, so they stay valid as
  // long as the instance does.
  std::vector<Port*> AudioPorts(bool input) {
    std::vector<Port*> out;
    for (Port& p : ports_) {
      if (p.audio && p.input == input) out.push_back(&p);
    }
    return out;
  }

  // The event sequences of the next run.
  void ClearEvents() {
    for (Sequence* sequence : {&midi_, &transport_}) {
      lv2_atom_forge_set_buffer(&sequence->forge, sequence->Start(),
                                kSequenceBytes - sizeof(uint64_t));
      lv2_atom_forge_sequence_head(&sequence->forge, &sequence->frame, 0);
    }
  }
  // Writes the frame time, then an atom header of the byte count with type midi:MidiEvent, then
  // the bytes, which the forge pads to 8. The event always goes into midi_, even when no port
  // reads it.
  void AddMidi(int64_t frame, std::vector<uint8_t> bytes) {
    LV2_Atom_Forge* forge = &midi_.forge;
    lv2_atom_forge_frame_time(forge, frame);
    lv2_atom_forge_atom(forge, static_cast<uint32_t>(bytes.size()), midiEvent_);
    lv2_atom_forge_write(forge, bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
  // A shortcut that leaves transportFrame unset, so the object carries no time:frame key.
  void AddPosition(int64_t frame, int64_t bar, float barBeat, float bpm, float speed,
                   float beatsPerBar = 4, int32_t beatUnit = 4) {
    TimePosition p;
    p.bar = bar;
    p.barBeat = barBeat;
    p.bpm = bpm;
    p.speed = speed;
    p.beatsPerBar = beatsPerBar;
    p.beatUnit = beatUnit;
    AddPosition(frame, p);
  }
  // As Ardour writes it: the transport's frame (when told) first, bar and beat in the bar.
  struct TimePosition {
    std::optional<int64_t> transportFrame;
    int64_t bar = 0;
    float barBeat = 0;
    float bpm = 120;
    float speed = 1;
    float beatsPerBar = 4;
    int32_t beatUnit = 4;
  };
  // Positions go into whatever sequence positions_ names, after any events already there, so with
  // a shared port they interleave with MIDI in call order. The object is closed by popping its own
  // frame, which leaves the sequence frame open.
  void AddPosition(int64_t frame, const TimePosition& p) {
    if (positions_ == nullptr) throw std::runtime_error("no port takes time:Position");
    LV2_Atom_Forge* forge = &positions_->forge;
    UridMap& u = world_.Urids();
    LV2_Atom_Forge_Frame object;
    lv2_atom_forge_frame_time(forge, frame);
    lv2_atom_forge_object(forge, &object, 0, u.Map(LV2_TIME__Position));
    if (p.transportFrame) {
      lv2_atom_forge_key(forge, u.Map(LV2_TIME__frame));
      lv2_atom_forge_long(forge, *p.transportFrame);
    }
    lv2_atom_forge_key(forge, u.Map(LV2_TIME__bar));
    lv2_atom_forge_long(forge, p.bar);
    lv2_atom_forge_key(forge, u.Map(LV2_TIME__barBeat));
    lv2_atom_forge_float(forge, p.barBeat);
    lv2_atom_forge_key(forge, u.Map(LV2_TIME__beatUnit));
    lv2_atom_forge_int(forge, p.beatUnit);
    lv2_atom_forge_key(forge, u.Map(LV2_TIME__beatsPerBar));
    lv2_atom_forge_float(forge, p.beatsPerBar);
    lv2_atom_forge_key(forge, u.Map(LV2_TIME__beatsPerMinute));
    lv2_atom_forge_float(forge, p.bpm);
    lv2_atom_forge_key(forge, u.Map(LV2_TIME__speed));
    lv2_atom_forge_float(forge, p.speed);
    lv2_atom_forge_pop(forge, &object);
  }

  // The events are cleared after the run so each is delivered in exactly one block. The audio
  // outputs keep their samples until the next ConnectAudio.
  void Run(uint32_t frames) {
    lilv_instance_run(instance_, frames);
    ClearEvents();
  }

  // The state as lilv saves it (port values included), as Turtle text, and back.
  std::string SaveState() {
    UridMap& u = world_.Urids();
    LilvState* state = lilv_state_new_from_instance(
        plugin_, instance_, u.MapFeature(), nullptr, nullptr, nullptr, nullptr, PortValue, this,
        LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features_.data());
    if (state == nullptr) throw std::runtime_error("no state");
    char* text = lilv_state_to_string(world_.Get(), u.MapFeature(), u.UnmapFeature(), state,
                                      "urn:mirelock-test:state", nullptr);
    std::string out = text;
    lilv_free(text);
    lilv_state_free(state);
    return out;
  }
  // With `ports` the saved port values are written into this instance's control ports, as a
  // host restoring a project does.
  void RestoreState(const std::string& text, bool ports = true) {
    UridMap& u = world_.Urids();
    LilvState* state = lilv_state_new_from_string(world_.Get(), u.MapFeature(), text.c_str());
    if (state == nullptr) throw std::runtime_error("state text not read");
    lilv_state_restore(state, instance_, ports ? SetPortValue : nullptr, this, 0, features_.data());
    lilv_state_free(state);
  }
  // Loads a preset of the bundle as a host does (its state, then its port values into the control
  // ports); answers the port values it carries, by symbol.
  std::map<std::string, float> LoadPreset(const std::string& presetURI) {
    LilvNode* node = lilv_new_uri(world_.Get(), presetURI.c_str());
    LilvState* state = lilv_state_new_from_world(world_.Get(), world_.Urids().MapFeature(), node);
    lilv_node_free(node);
    if (state == nullptr) throw std::runtime_error("preset " + presetURI + " not read");
    // The captureless lambda reaches the world's URIDs through the instance pointer carried
    // alongside the result map.
    std::pair<Instance*, std::map<std::string, float>> carried{this, {}};
    lilv_state_emit_port_values(
        state,
        [](const char* symbol, void* data, const void* value, uint32_t size, uint32_t type) {
          auto* c = static_cast<std::pair<Instance*, std::map<std::string, float>>*>(data);
          if (type == c->first->world_.Urids().Map(LV2_ATOM__Float) && size == sizeof(float)) {
            std::memcpy(&c->second[symbol], value, sizeof(float));
          }
        },
        &carried);
    lilv_state_restore(state, instance_, SetPortValue, this, 0, features_.data());
    lilv_state_free(state);
    return carried.second;
  }
  // Restores `bytes` as the instance's state property `key` (an atom:Chunk) through its state
  // interface, as a host does; answers the instance's status.
  LV2_State_Status RestoreStateBytes(const char* key, const std::vector<std::byte>& bytes) {
    const auto* iface = static_cast<const LV2_State_Interface*>(
        lilv_instance_get_extension_data(instance_, LV2_STATE__interface));
    if (iface == nullptr) return LV2_STATE_ERR_NO_FEATURE;
    struct Source {
      const std::vector<std::byte>* bytes;
      LV2_URID key;
      LV2_URID type;
    } source{&bytes, world_.Urids().Map(key), world_.Urids().Map(LV2_ATOM__Chunk)};
    const LV2_State_Retrieve_Function retrieve = [](LV2_State_Handle handle, uint32_t k,
                                                    size_t* size, uint32_t* type,
                                                    uint32_t* flags) -> const void* {
      auto* s = static_cast<Source*>(handle);
      if (k != s->key) return nullptr;
      *size = s->bytes->size();
      *type = s->type;
      *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
      return s->bytes->data();
    };
    return iface->restore(lilv_instance_get_handle(instance_), retrieve, &source, 0,
                          features_.data());
  }
  // The instance's own state property, saved through its state interface (empty when it saves
  // none).
  std::vector<std::byte> SaveStateBytes(const char* key) {
    const auto* iface = static_cast<const LV2_State_Interface*>(
        lilv_instance_get_extension_data(instance_, LV2_STATE__interface));
    if (iface == nullptr) return {};
    struct Sink {
      LV2_URID key;
      std::vector<std::byte> bytes;
    } sink{world_.Urids().Map(key), {}};
    const LV2_State_Store_Function store = [](LV2_State_Handle handle, uint32_t k,
                                              const void* value, size_t size, uint32_t,
                                              uint32_t) -> LV2_State_Status {
      auto* s = static_cast<Sink*>(handle);
      if (k == s->key) {
        const auto* bytes = static_cast<const std::byte*>(value);
        s->bytes.assign(bytes, bytes + size);
      }
      return LV2_STATE_SUCCESS;
    };
    iface->save(lilv_instance_get_handle(instance_), store, &sink, LV2_STATE_IS_POD,
                features_.data());
    return sink.bytes;
  }

 private:
  // The byte size of each event sequence's storage; the forge may use all of it but 8 bytes.
  static constexpr size_t kSequenceBytes = 1 << 16;

  // Only control inputs are answered, as a 4-byte atom:Float pointing at the live Port::value. For
  // other symbols it answers null with size and type 0.
  static const void* PortValue(const char* symbol, void* data, uint32_t* size, uint32_t* type) {
    auto* self = static_cast<Instance*>(data);
    for (Port& p : self->ports_) {
      if (p.control && p.input && p.symbol == symbol) {
        *size = sizeof(float);
        *type = self->world_.Urids().Map(LV2_ATOM__Float);
        return &p.value;
      }
    }
    *size = 0;
    *type = 0;
    return nullptr;
  }
  // A value that is not a 4-byte atom:Float is dropped. Unlike PortValue, this writes every
  // control port with the symbol, outputs included.
  static void SetPortValue(const char* symbol, void* data, const void* value, uint32_t size,
                           uint32_t type) {
    auto* self = static_cast<Instance*>(data);
    if (type != self->world_.Urids().Map(LV2_ATOM__Float) || size != sizeof(float)) return;
    for (Port& p : self->ports_) {
      if (p.control && p.symbol == symbol) std::memcpy(&p.value, value, sizeof(float));
    }
  }

  // The instance keeps the world by reference and uses its URID map for the state calls, so the
  // world must outlive it.
  World& world_;
  const LilvPlugin* plugin_;
  int32_t maxBlock_;
  std::vector<LV2_Options_Option> options_;
  LV2_Feature mapFeature_{};
  LV2_Feature unmapFeature_{};
  LV2_Feature optionsFeature_{};
  // A null-terminated feature list, handed to instantiation and to every state call.
  std::vector<const LV2_Feature*> features_;
  LilvInstance* instance_ = nullptr;
  std::vector<Port> ports_;
  Sequence midi_;
  Sequence transport_;
  Sequence* positions_ = nullptr;  // the sequence of the port that takes time:Position
  LV2_URID midiEvent_ = 0;
};

}  // namespace lilvhost
