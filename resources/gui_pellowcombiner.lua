-- Pellow Combiner: the target slot, the four inputs with their filters, the interface and the
-- offsets; a test signal when showTestSignals is set.

getWindowSize = getWindowSize or function()
  if showTestSignals then return 700, 155 end
  return 650, 155
end

createUI = createUI or function()
  createUICommon()
  setBannerContent("nameOnly", 20, 200)
  createOSCGroup()
  local target, inputs, interface, offsets, misc = combinerGroups(4, 40, 52)
  local x = pad + windowEdgePad
  local top = contentTop()
  -- The test signal's group takes the gaps' room.
  placeGroupsInRow(present(target, inputs, offsets, misc), x, top, misc and 5 or pad)
  local bottom = placeGroupsInColumn({interface}, x, top - kGroupTitleH - target:height() - 4)
  add(paramButton("SMUX Proof", "SMUX Proof", x + target:width() + pad, bottom, 80, 16))
end
