-- Step LFO: per side the steps (and a wide editor of them), the register of the randomiser, and
-- three pages of controls: timing and shape, the inputs and note triggers, the randomiser and
-- its DAC.

getWindowSize = getWindowSize or function() return 907, 415 end

-- The three pages of one side's controls.
stepLfoMain = stepLfoMain or function(title, s)
  local g = newGroup(title)
  knobGrid(g, {{"Phase", "Phase"}, {"Asymmetry", "Asym"}, {"Smoothing", "Smooth"},
               {"Offset", "Offset"}, {"Multiplier", "Scale"}, {"Start Step", "Start"},
               {"Length In Steps", "Length"}, {"End Step", "End"}}, 8, 0, kLabelBelow, 52,
           kKnobRowH, s)
  local y = kLabelBelow + kKnobRowH
  knobGrid(g, {{"Speed", "Speed"}, {"Beats", "Beats"}, {"Swing", "Swing"},
               {"Gate Length", "Gate"}}, 4, 0, y, 52, kKnobRowH, s)
  labelledParamButton(g, "Triplet" .. s, "Triplet", 216, y + kKnobAbove - 16, 96)
  y = y + kKnobAbove + 4 + kLabelBelow
  -- Each drop-down as wide as its longest name ("Quadrature", "Start/Length").
  local drops = {
    {"Speed Multiplier", "Mult", 36}, {"Speed Mode", "Mode", 38}, {"Sync", "Sync", 70},
    {"Beat Divisor", "Divisor", 38}, {"Swing Type", "Swing", 36}, {"Interpolation", "Interp", 40},
    {"Range Mode", "Range", 52}, {"Length Mode", "Length", 74},
  }
  -- "Divisor" and "Swing" a little further apart than the rest.
  local dx = 0
  for _, d in ipairs(drops) do
    if d[2] == "Swing" then dx = dx + 2 end
    labelledDropDown(g, d[1] .. s, d[2], dx, y, d[3])
    dx = dx + d[3] + 4
  end
  return g
end

stepLfoInputs = stepLfoInputs or function(title, s)
  local g = newGroup(title, true)
  knobGrid(g, {{"Reset Note Min", "Reset Min", "%.0f"}, {"Trigger Note Min", "Trig Min", "%.0f"},
               {"Reset Note Max", "Reset Max", "%.0f"}, {"Trigger Note Max", "Trig Max", "%.0f"}},
           4, 0, kLabelBelow, 104, kKnobRowH, s)
  local y = kLabelBelow + kKnobAbove + 4 + kLabelBelow
  local drops = {
    {"Signal Input", "Signal In"}, {"Input Mode", "Input Mode"}, {"Trigger Input", "Trigger In"},
    {"Reset Input", "Reset In"}, {"Reset By Note", "By Note"},
  }
  for i, d in ipairs(drops) do
    labelledDropDown(g, d[1] .. s, d[2], (i - 1) * 83, y, 78)
  end
  return g
end

stepLfoRandom = stepLfoRandom or function(title, s)
  local g = newGroup(title, true)
  reserve(g, 0, 0, 412, 50)
  local y = 54 + kLabelBelow
  knobGrid(g, {{"Register Length", "Length"}, {"DAC Bits", "DAC Bits"},
               {"Randomness", "Random"}, {"DAC Scale", "DAC Scale"}}, 4, 0, y, {44, 58, 54, 66},
           kKnobRowH, s, 44)
  labelledParamButton(g, "Random Enable" .. s, "Random", 216, y + kKnobAbove - 16, 96)
  labelledParamButton(g, "Random Set Next" .. s, "Set Next", 316, y + kKnobAbove - 16, 96)
  labelledParamButton(g, "DAC Enable" .. s, "DAC", 216, y + kKnobAbove - 38, 96)
  y = y + kKnobAbove + 4 + kLabelBelow
  labelledDropDown(g, "Random Mode" .. s, "Random Mode", 0, y, 100)
  labelledDropDown(g, "DAC Scale Mode" .. s, "DAC Scale Mode", 108, y, 100)
  labelledDropDown(g, "DAC Range Mode" .. s, "DAC Range", 216, y, 100)
  return g
end

createUI = createUI or function()
  createUICommon()
  setBannerContent("nameOnly", 20, 200)
  createOSCGroup()
  local top = contentTop()
  local sideW = 432
  for i, side in ipairs({{"Left Channel", " L"}, {"Right Channel", " R"}}) do
    local title, s = side[1], side[2]
    local x = windowEdgePad + (i - 1) * (sideW + 8)
    local main = stepLfoMain(title, s)
    local inputs = stepLfoInputs(title .. " Inputs", s)
    local random = stepLfoRandom(title .. " Random", s)
    local groupsTop = windowEdgePad + kGroupTitleH + main:height()
    for _, g in ipairs({main, inputs, random}) do
      placeGroupsInRow({g}, x, groupsTop)
    end

    -- The steps above the pages, the register under them; the wide editor in their place.
    local editorY = groupsTop + 4 + 18
    local editorH = top - 22 - editorY
    local register = addDisplay("randomRegister", setRandomRegisterColours, i - 1, x,
                                groupsTop + 4, sideW, 14)
    local steps = addDisplay("stepEditor", setStepEditorColours, i - 1, x, editorY, sideW,
                             editorH)
    local wide = addDisplay("stepEditor", setStepEditorColours, i - 1, x, windowEdgePad,
                            sideW, top - 22 - windowEdgePad)
    local dx, dy = inGroup(random, 0, 0)
    local dac = addDisplay("dacEditor", setDACEditorColours, i - 1, dx, dy, 412, 50)
    pageSelectButtons({
      {"Main", "Show main controls", present(main, steps, register)},
      {"Inputs", "Show input/reset/trigger controls", present(inputs, steps, register)},
      {"Random", "Show random random controls", present(random, steps, register, dac)},
      {"Big", "Show big step editor", present(wide)},
    }, x + 8, top - 18, 60, 16)
  end
end
