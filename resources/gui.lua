-- Shared by every module's editor: fonts, colours, layout constants and the helpers the module
-- scripts build their layouts with.
--
-- A skin's scripts run before this one, so every name here is set only when the skin has not
-- set it already (name = name or default): a skin replaces exactly what it defines.
--
-- Coordinates are design units with y growing upwards from the bottom edge of the window.

-- ---- fonts ----------------------------------------------------------------------------------
-- The first file of a list that can be loaded is used; DejaVu closes every list so that text is
-- drawn even where none of the named fonts is installed.

fontFileNames = fontFileNames or function()
  if isMac then
    return {"Verdana.ttf", "Monaco.dfont", "DejaVuSans.ttf"}
  end
  return {"Verdana.ttf", "arial.ttf", "DejaVuSans.ttf"}
end

fontList = fontList or function(size)
  local list = {}
  for _, name in ipairs(fontFileNames()) do
    list[#list + 1] = {name = name, size = size}
  end
  return list
end

getFont = getFont or function() return fontList(13) end
getLabelFont = getLabelFont or function() return fontList(11) end
getTextFieldFont = getTextFieldFont or function() return fontList(11) end

-- ---- sizes and constants --------------------------------------------------------------------

-- Knob sizes as drawn in the "buttons.png" atlas.
kBitmapTinyKnobSize = kBitmapTinyKnobSize or 26
kBitmapKnobSize = kBitmapKnobSize or 34
kBitmapBigKnobSize = kBitmapBigKnobSize or 92

pad = pad or 10.0
windowEdgePad = windowEdgePad or 5.0

kTinyKnobSize = kTinyKnobSize or kBitmapTinyKnobSize
kKnobSize = kKnobSize or kBitmapKnobSize
kBigKnobSize = kBigKnobSize or kBitmapBigKnobSize

kTextFieldH = kTextFieldH or 12
kDropdownW = kDropdownW or 60

-- The width of a button that switches a parameter, and its height.
kButtonW = kButtonW or 60
kButtonH = kButtonH or 16

-- A row of the layouts: a small knob with its field and label.
kKnobRowH = kKnobRowH or 70

-- Room the title of a named group takes above its frame.
kGroupTitleH = kGroupTitleH or 8
-- Margins of the layouts' groups (top, bottom, left, right): the labels under the fields leave
-- room enough at the bottom.
kGroupMargins = kGroupMargins or {10, 4, 8, 8}
-- Height a knob with its field and label takes above and below the field's bottom edge.
kKnobAbove = kKnobAbove or kKnobSize + kTextFieldH + 1
kLabelBelow = kLabelBelow or 20

showTestSignals = showTestSignals or false
showLogicIndicators = showLogicIndicators or false
-- A skin's false stands too.
if isLogicPro == nil then isLogicPro = getBooleanProperty(64140) end

-- ---- colours --------------------------------------------------------------------------------

setLabelColour = setLabelColour or function(l)
  l:setBackgroundColour(0.1, 0.1, 0.15, 0.3)
  l:setForegroundColour(0.9, 0.9, 0.9, 1.0)
end

getGraphBackgroundColour = getGraphBackgroundColour or function() return 0.1, 0.1, 0.1, 1 end
getGraphFillColour = getGraphFillColour or function() return 0.15, 0.25, 0.5, 1 end
getGraphLineColour = getGraphLineColour or function() return 0.3, 0.5, 1, 1 end
getGraphPeakLineColour = getGraphPeakLineColour or function() return 0.3, 0.8, 0.6, 1.0 end
getEditorFillColour = getEditorFillColour or function() return 0.2, 0.4, 0.8, 1 end

setEnvelopeDisplayColours = setEnvelopeDisplayColours or function(d)
  d:setBackgroundColour(getGraphBackgroundColour())
  d:setFillColour(getGraphFillColour())
  d:setLineColour(getGraphLineColour())
end

setFollowerPitchDisplayColours = setFollowerPitchDisplayColours or function(d)
  d:setBackgroundColour(getGraphBackgroundColour())
  d:setFillColour(getGraphFillColour())
  d:setLineColour(getGraphLineColour())
end

setFollowerEnvelopeDisplayColours = setFollowerEnvelopeDisplayColours or function(d)
  d:setBackgroundColour(getGraphBackgroundColour())
  d:setFillColour(getGraphFillColour())
  d:setLineColour(getGraphLineColour())
  d:setPeakLineColour(getGraphPeakLineColour())
end

setCalibrationDisplayColours = setCalibrationDisplayColours or function(d)
  d:setBackgroundColour(getGraphBackgroundColour())
  d:setLineColour(getGraphLineColour())
end

setWaveformDisplayColours = setWaveformDisplayColours or function(d)
  d:setBackgroundColour(getGraphBackgroundColour())
  d:setLineColour(getGraphLineColour())
end

setFunctionDisplayColours = setFunctionDisplayColours or function(d)
  d:setBackgroundColour(getGraphBackgroundColour())
  d:setLineColour(getGraphLineColour())
end

setStepEditorColours = setStepEditorColours or function(d)
  d:setBackgroundColour(getGraphBackgroundColour())
  d:setFillColour(getEditorFillColour())
  d:setLineColour(getGraphLineColour())
end

setRandomRegisterColours = setRandomRegisterColours or function(d)
  d:setBackgroundColour(getGraphBackgroundColour())
  d:setFillColour(getEditorFillColour())
  d:setLineColour(getGraphLineColour())
end

setDACEditorColours = setDACEditorColours or function(d)
  d:setBackgroundColour(getGraphBackgroundColour())
  d:setFillColour(getEditorFillColour())
  d:setLineColour(getGraphLineColour())
end

setUIColours = setUIColours or function()
  setBackgroundColour(0.4, 0.4, 0.4)
  setBannerColour(0.1, 0.1, 0.15, 0.3)
  setBannerTextColour(0.9, 0.9, 0.9, 1.0)
  setGroupActiveColour(0.7, 0.7, 0.7, 1.0)
  setGroupInactiveColour(0.6, 0.6, 0.6, 1.0)
end

-- ---- knobs ----------------------------------------------------------------------------------

-- Three arc-knob looks cut from the atlas (texel cells of "buttons.png").
createKnobRenderers = createKnobRenderers or function()
  local atlas = texture("buttons.png")
  tinyKnobRenderer = arcKnobRenderer(atlas, 2, 2, 26, 32, 2)
  smallKnobRenderer = arcKnobRenderer(atlas, 2, 92, 34, 2, 52)
  bigKnobRenderer = arcKnobRenderer(atlas, 52, 34, 92, 162, 34)
  theKnobRenderer = smallKnobRenderer
end

-- Knobs are drawn by the global theKnobRenderer: pick the look that fits the size.
useKnobRenderer = useKnobRenderer or function(size)
  local renderer = smallKnobRenderer
  if size <= kTinyKnobSize then
    renderer = tinyKnobRenderer
  elseif size >= kBigKnobSize then
    renderer = bigKnobRenderer
  end
  if renderer ~= nil then theKnobRenderer = renderer end
end

-- ---- layout helpers -------------------------------------------------------------------------

-- A knob above its numeric field, the label under the field. Returns the knob and the field.
knobAndTextField = knobAndTextField or function(g, name, text, x, y, size, textH, textW, format)
  textW = textW or size
  format = format or ""
  local knobX, fieldX = x, x
  if textW > size then
    knobX = x + (textW - size) / 2
  else
    fieldX = x + (size - textW) / 2
  end
  useKnobRenderer(size)
  local k = knob(name, knobX, y + textH + 1, size)
  g:add(k)
  local f = textField(name, fieldX, y, textW, textH, format)
  g:add(f)
  if text ~= nil and text ~= "" then
    local l = label(text, fieldX + textW / 2, y - 3)
    setLabelColour(l)
    g:add(l)
  end
  return k, f
end

smallKnobAndTextField = smallKnobAndTextField or function(g, name, text, x, y, textW, format)
  return knobAndTextField(g, name, text, x, y, kKnobSize, kTextFieldH, textW, format)
end

bigKnobAndTextField = bigKnobAndTextField or function(g, name, text, x, y)
  return knobAndTextField(g, name, text, x, y, kBigKnobSize, kTextFieldH, kKnobSize, "")
end

tinyKnobAndTextField = tinyKnobAndTextField or function(g, name, text, x, y, textW, format)
  return knobAndTextField(g, name, text, x, y, kTinyKnobSize, kTextFieldH, textW, format)
end

-- A drop-down with its label centred under it.
labelledDropDown = labelledDropDown or function(g, name, text, x, y, width)
  width = width or kDropdownW
  local d = dropDown(name, x, y, width, kTextFieldH)
  g:add(d)
  if text ~= nil and text ~= "" then
    local l = label(text, x + width / 2, y - 3)
    setLabelColour(l)
    g:add(l)
  end
  return d
end

-- A drop-down with its label to the left, right-aligned against it.
leftLabelledDropDown = leftLabelledDropDown or function(g, name, text, x, y, labelW, width)
  width = width or kDropdownW
  local d = dropDown(name, x + labelW, y, width, kTextFieldH)
  g:add(d)
  if text ~= nil and text ~= "" then
    local l = label(text, x + labelW - 3, y + kTextFieldH + 1, "right")
    setLabelColour(l)
    g:add(l)
  end
  return d
end

-- A button that switches a parameter.
labelledParamButton = labelledParamButton or function(g, name, text, x, y, width, height)
  local b = paramButton(name, text, x, y, width or kButtonW, height or kButtonH)
  g:add(b)
  return b
end

-- A label in the layout's colours, added to g (or to the window when g is nil).
addLabel = addLabel or function(g, text, x, y, align, width, height)
  local l = label(text, x, y, align, width, height)
  setLabelColour(l)
  if g ~= nil then g:add(l) else add(l) end
  return l
end

-- Knobs with their fields in rows of `columns`, the first row at the top and the lowest row's
-- fields at y. Each entry is {parameter name, label text [, format]}; `suffix` (as " L") is added
-- to every parameter name. `colW` is the width of every column, or a list of each column's width
-- where a long label needs more room than its neighbours. Returns the number of rows.
knobGrid = knobGrid or function(g, knobs, columns, x, y, colW, rowH, suffix, textW)
  colW = colW or 50
  rowH = rowH or kKnobRowH
  suffix = suffix or ""
  local widths = {}
  local lefts = {}
  local left = x
  local narrowest = math.huge
  for c = 1, columns do
    widths[c] = type(colW) == "table" and colW[c] or colW
    lefts[c] = left
    left = left + widths[c]
    narrowest = math.min(narrowest, widths[c])
  end
  textW = textW or math.min(narrowest - 4, 44)
  local rows = math.ceil(#knobs / columns)
  for i, k in ipairs(knobs) do
    local row = math.floor((i - 1) / columns)
    local column = (i - 1) % columns + 1
    smallKnobAndTextField(g, k[1] .. suffix, k[2], lefts[column] + (widths[column] - textW) / 2,
                          y + (rows - 1 - row) * rowH, textW, k[3])
  end
  return rows
end

-- Where the coordinates of each group placed below start in the window.
groupOrigins = groupOrigins or setmetatable({}, {__mode = "k"})

-- Puts a group not placed before with the corner of its box (margins included) at (x, y).
placeGroupAt = placeGroupAt or function(g, x, y)
  local minX, minY = g:bounds()
  g:setPosition(x, y, true)
  groupOrigins[g] = {x - minX, y - minY}
end

-- A point of a placed group's own coordinates in window coordinates; the built-in layouts put their
-- module displays into the window at such points, beside the group they belong to.
inGroup = inGroup or function(g, x, y)
  local origin = groupOrigins[g] or {0, 0}
  return origin[1] + x, origin[2] + y
end

-- Places groups left to right with their top edges (titles included) at top; returns the x after
-- the last group and the lowest bottom edge.
placeGroupsInRow = placeGroupsInRow or function(groups, x, top, gap)
  gap = gap or pad
  local bottom = top
  for _, g in ipairs(groups) do
    local h = g:height()
    placeGroupAt(g, x, top - kGroupTitleH - h)
    x = x + g:width() + gap
    if top - kGroupTitleH - h < bottom then bottom = top - kGroupTitleH - h end
  end
  return x, bottom
end

-- Places groups top to bottom from top at x; returns the lowest bottom edge and the widest width.
placeGroupsInColumn = placeGroupsInColumn or function(groups, x, top, gap)
  gap = gap or pad
  local widest = 0
  for _, g in ipairs(groups) do
    local h = g:height()
    top = top - kGroupTitleH - h
    placeGroupAt(g, x, top)
    if g:width() > widest then widest = g:width() end
    top = top - gap
  end
  return top + gap, widest
end

-- An empty box in g that keeps room for a display placed there later with inGroup.
reserve = reserve or function(g, x, y, w, h)
  g:add(label("", x, y, "left", w, h))
end

-- The top edge below the banner and the "Prefs" button, where the groups start.
contentTop = contentTop or function()
  local _, wh = getWindowSize()
  return wh - 25 - windowEdgePad - 4
end

-- A named group of the layouts; hidden from the start when `hidden` is true.
newGroup = newGroup or function(title, hidden)
  local g = group(title, kGroupMargins)
  if hidden then g:setVisible(false) end
  return g
end

-- A hidden group holding the "OSC Port Offset" knob; the module scripts keep it hidden.
createOSCGroup = createOSCGroup or function()
  local g = newGroup("OSC")
  smallKnobAndTextField(g, "OSC Port Offset", "Port Offset", 0, kLabelBelow)
  g:setVisible(false)
  return g
end

-- The opening of the editors with the module's name in the banner and the hidden OSC group: the
-- left edge of the content and its top below the banner.
openEditorWithOSC = openEditorWithOSC or function()
  createUICommon()
  setBannerContent("nameOnly", 20, 200)
  createOSCGroup()
  return pad + windowEdgePad, contentTop()
end

-- A module display made by the function called `maker` with the arguments (window coordinates),
-- added to the window and coloured by `colours`. A name no editor function answers is an error,
-- so a misspelt display never goes missing silently.
addDisplay = addDisplay or function(maker, colours, ...)
  local make = _G[maker]
  if make == nil then error("no display function " .. maker, 2) end
  local d = make(...)
  if colours ~= nil then colours(d) end
  add(d)
  return d
end

-- The calibration actions of the calibrating modules: "Load" and "Transfer" buttons, and the
-- buttons that make a calibration for the expanders; a row from (x, y), 20 high.
calibrationButtons = calibrationButtons or function(load, triggers, x, y)
  add(button(load, "Load", x, y, 60, 18))
  x = x + 64
  if load == "VCLoad" then
    add(button("Transfer", "Transfer", x, y, 70, 18))
    x = x + 74
  end
  for _, t in ipairs(triggers) do
    add(propertyTriggerButton(t[1], t[2], t[3], x, y, 60, 18))
    x = x + 64
  end
  return x
end

-- "Calibration loaded from:" and the name of the loaded file, from (x, y) over `width`.
calibrationFileName = calibrationFileName or function(x, y, width)
  addLabel(nil, "Calibration loaded from:", x, y + kTextFieldH + 3, "left")
  add(propertyTextField(64121, "Loaded calibration file", x + 150, y, width - 150,
                        kTextFieldH + 4))
end

-- A toggle that shows or hides groups (pages). The layer of labels is drawn again afterwards,
-- so that no label of a hidden page stays.
pageToggleButton = pageToggleButton or function(text, description, shown, hidden, x, y, w, h)
  local b
  b = luaButton(function()
    local on = b:getState()
    for _, g in ipairs(shown) do g:setVisible(on) end
    for _, g in ipairs(hidden or {}) do g:setVisible(not on) end
    redrawLabels()
  end, text, description, "toggle", x, y, w, h)
  add(b)
  return b
end

-- The groups of the CV combiners with `count` inputs: "Target", "Inputs" (with their filters),
-- "Interface", "Offsets" (`offsetW` apart, numbers only as labels when narrower than 50) and,
-- when showTestSignals is set, "Misc"; positioned by the caller.
combinerGroups = combinerGroups or function(count, dropW, offsetW)
  local target = newGroup("Target")
  labelledDropDown(target, "Target Hardware", "Hardware", 0, kLabelBelow, 62)
  labelledDropDown(target, "Target Channel", "Channel", 68, kLabelBelow, 62)

  local inputs = newGroup("Inputs")
  labelledDropDown(inputs, "Input Thru", "Thru", 0, kLabelBelow + 18, dropW)
  for i = 1, count do
    local ix = i * (dropW + 5)
    labelledDropDown(inputs, "Input " .. i, "In " .. i, ix, kLabelBelow + 18, dropW)
    labelledParamButton(inputs, "Filter " .. i, "Filter", ix, 0, dropW, 14)
  end

  local interface = newGroup("Interface")
  leftLabelledDropDown(interface, "Interface Category", "Category", 0, 0, 56, 70)

  local offsets = newGroup("Offsets")
  local knobs = {}
  -- Columns too narrow for "Offset 8" are labelled with the number alone.
  offsetW = offsetW or 52
  for i = 1, count do
    knobs[i] = {"Offset " .. i, offsetW >= 52 and "Offset " .. i or tostring(i), "%.3f"}
  end
  knobGrid(offsets, knobs, count, 0, kLabelBelow, offsetW)

  return target, inputs, interface, offsets, testSignalGroup()
end

-- ---- the gate expanders' controllers ----

-- "Input To Gates": a knob with a field `textW` wide (default: the column's less 4, at most 44)
-- for each of the eight inputs, `colW` apart.
controllerInputToGates = controllerInputToGates or function(colW, textW)
  local g = newGroup("Input To Gates")
  local knobs = {}
  for i = 1, 8 do knobs[i] = {"Input " .. i .. " To Gate", "Input " .. i} end
  knobGrid(g, knobs, 8, 0, kLabelBelow, colW, nil, nil, textW)
  return g
end

-- "Misc": the test signal, only when showTestSignals is set; nil otherwise.
testSignalGroup = testSignalGroup or function()
  if not showTestSignals then return nil end
  local g = newGroup("Misc")
  smallKnobAndTextField(g, "Test Signal", "Test", 0, kLabelBelow, 44)
  return g
end

-- "Gates": each gate group's MIDI channel and base note, `columns` gate groups to a row.
controllerGates = controllerGates or function(count, columns)
  local g = newGroup("Gates")
  local rows = math.ceil(count / columns)
  local rowH = kTinyKnobSize + kTextFieldH + 1 + kLabelBelow
  for i = 1, count do
    local row = math.floor((i - 1) / columns)
    local x = ((i - 1) % columns) * 86
    local y = kLabelBelow + (rows - 1 - row) * rowH
    tinyKnobAndTextField(g, "Gates " .. i .. " MIDI Channel", "Ch " .. i, x, y, 38)
    tinyKnobAndTextField(g, "Gates " .. i .. " Base Note", "Note " .. i, x + 42, y, 38, "%.0f")
  end
  return g
end

-- "MIDI Out": tiny knobs in two rows, the choices in a column to their right, the switches in a
-- row below (the banner names each in full while the pointer is over it).
controllerMidiOut = controllerMidiOut or function()
  local g = newGroup("MIDI Out")
  -- Each switch as wide as its name.
  local buttons = {
    {"MIDI Out Clock", "Clock", 38}, {"Use MIDI SPP", "SPP", 32}, {"Match Note Offs", "Match", 44},
    {"Send", "Send", 36}, {"Delay Start Slice", "Start", 36}, {"Delay Stop Slice", "Stop", 34},
  }
  local bx = 0
  for _, b in ipairs(buttons) do
    labelledParamButton(g, b[1], b[2], bx, 0, b[3], 16)
    bx = bx + b[3] + 1
  end
  -- The first column's field is wide enough for the output's names ("Gates 1/1").
  local knobs = {
    {"MIDI Out Output", "Output"}, {"MIDI Clock Swing", "Swing"}, {"MIDI Clock Offset", "Offset"},
    {"MIDI Out Polyphony", "Poly"}, {"Byte 1", "Byte 1"}, {"Byte 2", "Byte 2"},
    {"Byte 3", "Byte 3"}, {"Bytes", "Count"},
  }
  -- The tiny knobs' labels ("Byte 2", "Byte 3") need 44 units apart; the third column's field
  -- takes the offset's "-100.0".
  local columnX = {0, 61, 102, 147}
  local columnW = {57, 34, 40, 34}
  local rowH = kTinyKnobSize + kTextFieldH + 1 + kLabelBelow
  for i, k in ipairs(knobs) do
    local row = math.floor((i - 1) / 4)
    local column = (i - 1) % 4 + 1
    tinyKnobAndTextField(g, k[1], k[2], columnX[column], 20 + kLabelBelow + (1 - row) * rowH,
                         columnW[column])
  end
  local top = 20 + kLabelBelow + 2 * rowH - kLabelBelow - kTextFieldH
  -- Far enough right that "Swing Type" clears the last knob's field with a gap.
  labelledDropDown(g, "MIDI Out MIDI Channel", "Channel", 192, top, 52)
  labelledDropDown(g, "MIDI Out Channelise", "Channelise", 192, top - 34, 52)
  labelledDropDown(g, "MIDI Clock Swing Type", "Swing Type", 192, top - 68, 52)
  return g
end

-- "Triggers" and "Accents", hidden at first: a row of eight tiny knobs and a row of four switches
-- per gate group, the trigger rows split into `blocks` side by side.
controllerTriggerPages = controllerTriggerPages or function(count, blocks)
  local triggers = newGroup("Triggers", true)
  local accents = newGroup("Accents", true)
  local perBlock = math.ceil(count / blocks)
  local colW = 31
  local rowH = kTinyKnobSize + kTextFieldH + 3
  for i = 1, count do
    local block = math.floor((i - 1) / perBlock)
    local row = (i - 1) % perBlock
    local y = (perBlock - 1 - row) * rowH
    local x = block * (8 * colW + 25)
    addLabel(triggers, tostring(i), x + 7, y + rowH - 4)
    for k = 1, 8 do
      tinyKnobAndTextField(triggers, "Trigger " .. i .. "/" .. k .. " Length", nil,
                           x + 18 + (k - 1) * colW, y, colW - 2, "%.0f")
    end
    -- The accents in one column of compact rows.
    local accentY = (count - i) * 20
    addLabel(accents, tostring(i), 7, accentY + 16)
    for k = 2, 8, 2 do
      labelledParamButton(accents, "Accent " .. i .. "/" .. k, "1/" .. k, 18 + (k / 2 - 1) * 28,
                          accentY, 26, 16)
    end
  end
  return triggers, accents
end

-- The controllers' buttons: the page switch and the panic button one above the other from
-- (x, top) down, and the Logic indicator under "Prefs"; `mainPage` and `triggerPages` are the
-- groups the switch exchanges.
controllerButtons = controllerButtons or function(x, top, mainPage, triggerPages)
  pageToggleButton("Triggers", "Show/Hide Trigger Settings", triggerPages, mainPage, x, top - 18,
                   96, 18)
  add(propertyTriggerButton(64094, "Don't Panic", "All gates/envs off", x, top - 40, 96, 18))
  local ww, wh = getWindowSize()
  add(propertyButton(64140, "Logic", "In Logic Mode?", "indicator",
                     ww - (kKnobSize + 20) - windowEdgePad, wh - 25 - windowEdgePad - 20,
                     kKnobSize + 20, 16))
end

-- The arguments that are not nil, as a list (displays are nil where the editor has none).
present = present or function(...)
  local items = {}
  for i = 1, select("#", ...) do
    local item = select(i, ...)
    if item ~= nil then items[#items + 1] = item end
  end
  return items
end

-- An envelope's group: per segment a column of its time, shape and exponential switch, the
-- levels in a row below. `prefix` names the envelope's parameters ("Env 1 "). Returns the group
-- and the height of its columns. The columns are kEnvelopeColumnW apart, room for "Level A1".
kEnvelopeColumnW = kEnvelopeColumnW or 56
envelopeGroup = envelopeGroup or function(title, prefix, hidden)
  local g = newGroup(title, hidden)
  local colW = kEnvelopeColumnW
  knobGrid(g, {{prefix .. "Level A1", "Level A1"}, {prefix .. "Level A2", "Level A2"},
               {prefix .. "Sustain", "Sustain"}, {prefix .. "Level R1", "Level R1"}}, 4, 0,
           kLabelBelow, colW, nil, nil, 44)
  local typeY = kLabelBelow + kKnobRowH - 4
  for i, s in ipairs({"A1", "A2", "A3", "R1", "R2"}) do
    local x = (i - 1) * colW + (colW - 44) / 2
    labelledParamButton(g, prefix .. "Type " .. s, "Exp", x, typeY, 44, 16)
    smallKnobAndTextField(g, prefix .. "Shape " .. s, "Shape", x, typeY + 18 + kLabelBelow, 44)
    smallKnobAndTextField(g, prefix .. "Time " .. s, "Time " .. s, x,
                          typeY + 18 + kLabelBelow + kKnobRowH, 44)
  end
  return g, typeY + 18 + kLabelBelow + kKnobRowH + kKnobAbove
end

-- Shows or hides a group, an element or a display.
setShown = setShown or function(item, shown)
  if item.setVisible ~= nil then
    item:setVisible(shown)
  else
    elementSetVisible(item, shown)
  end
end

-- A row of push buttons from (x, y), each choosing one page: pages[i] = {label, description,
-- {groups and elements of the page}}. The chosen page is shown, every other one hidden, and the
-- layer of labels drawn again. The first page is the one on show at first.
pageSelectButtons = pageSelectButtons or function(pages, x, y, w, h)
  local function choose(chosen)
    for i, page in ipairs(pages) do
      if i ~= chosen then
        for _, item in ipairs(page[3]) do setShown(item, false) end
      end
    end
    for _, item in ipairs(pages[chosen][3]) do setShown(item, true) end
    redrawLabels()
  end
  for i, page in ipairs(pages) do
    add(luaButton(function() choose(i) end, page[1], page[2], "push", x + (i - 1) * (w + 4), y, w,
                  h))
  end
  for i = 2, #pages do
    for _, item in ipairs(pages[i][3]) do setShown(item, false) end
  end
  for _, item in ipairs(pages[1][3]) do setShown(item, true) end
end

-- Renderers, colours, banner and the "Prefs" button: the start of every module's createUI.
createUICommon = createUICommon or function()
  createKnobRenderers()
  setUIColours()
  local ww, wh = getWindowSize()
  local prefsW = kKnobSize + 20
  local prefsH = 25
  local prefsX = ww - prefsW - windowEdgePad
  setBannerBounds(pad, wh - 25, prefsX - pad, wh - 10)
  setBannerContent("full", 60, -1)
  add(button("Prefs", "Prefs", prefsX, wh - prefsH - windowEdgePad, prefsW, prefsH))
end
